#!/usr/bin/env python3
"""A screen reader's view of the launcher window, through the desktop's own client library.

Finds the application "Tollen" on the accessibility bus and prints what a reader finds, one
fact a line, for the test to check: Home, the Characters page with a character's card and
its retirement, About, the Wardrobe's list of skins, then Settings with its choices, combo
boxes, slider and switch; listens to the keys the window takes, as a reader's key listener,
and takes one, also answering slowly; walks About and Settings with Tab (asked of the test by a file named after the
key in $READER_KEYS) and tells whether each control the keyboard reaches is in sight; reads the
name dialog's field by its pieces; then clicks "Open account", types into the dialog's fields
as a reader would and signs in, which fails. Every wait is for a condition, with a generous
bound.
"""
import os
import sys
import time

import pyatspi
from gi.repository import GLib

BOUND = 90.0  # seconds: a loaded machine under sanitizers is slow, never this slow


def say(*parts):
    print(*parts, flush=True)


def wait_for(what, find, bound=BOUND, fatal=True, pause=0.05):
    end = time.monotonic() + bound
    while True:
        try:
            found = find()
        except Exception:  # the tree changes under a walk: look again
            found = None
        if found:
            return found
        if time.monotonic() > end:
            if not fatal:
                return None
            say("timeout", what)
            sys.exit(1)
        pump()
        time.sleep(pause)


EVENTS = []
KEYS = []  # the keys pressed, as the key listener heard them
TAKE = set()  # the keys the key listener takes
SLOW = [0.0]  # seconds the key listener takes to answer the next press, as a screen reader that starts


def on_key(event):
    if event.type == pyatspi.KEY_PRESSED_EVENT:
        KEYS.append(event.event_string)
        time.sleep(SLOW[0])
        SLOW[0] = 0.0
        return event.event_string in TAKE
    return event.event_string in TAKE


def pump():
    """Delivers the events that came in (the client library hands them over on GLib's loop)."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def heard(event):
    if event.source is None:
        return
    always = ("object:selection-changed", "object:property-change:accessible-value", "object:state-changed:checked")
    if event.type in always or event.detail1 == 1:
        try:
            EVENTS.append((event.type, role(event.source), event.source.name))
        except Exception:  # gone by the time it is heard
            pass


def events_about(event_type, role_name):
    return [name for (t, r, name) in EVENTS if t == event_type and r == role_name]


def walk(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from walk(child)


def role(node):
    return node.getRoleName()


def states(node):
    s = node.getState()
    return {name for name, state in (("selected", pyatspi.STATE_SELECTED), ("enabled", pyatspi.STATE_ENABLED),
                                     ("showing", pyatspi.STATE_SHOWING), ("focused", pyatspi.STATE_FOCUSED),
                                     ("checked", pyatspi.STATE_CHECKED), ("expanded", pyatspi.STATE_EXPANDED),
                                     ("focusable", pyatspi.STATE_FOCUSABLE), ("defunct", pyatspi.STATE_DEFUNCT))
            if s.contains(state)}


def the_app():
    desktop = pyatspi.Registry.getDesktop(0)
    return next((a for a in desktop if a is not None and a.name == "Tollen"), None)


def the_frame():
    app = the_app()
    if app is None or app.childCount == 0:
        return None
    frame = app.getChildAtIndex(0)
    return frame if frame.childCount > 0 else None


def first(frame, role_name, name=None):
    return next((n for n in walk(frame) if role(n) == role_name and (name is None or n.name == name)), None)


def click(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "click":
            return action.doAction(i)
    return False


def page_panel(frame):
    return next((n for n in frame if role(n) == "panel"), None)


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def text(node):
    return node.queryText().getText(0, -1)


def focused_nodes(frame):
    return [n for n in walk(frame) if "focused" in states(n)]


def show_page(frame, entries, name):
    say("clicked", click(next(n for n in entries if n.name == name)))
    page = wait_for(name + " shown", lambda: page_panel(frame) if page_panel(frame).name == name else None)
    say("page", role(page), page.name)
    return page


def place_in_group(node):
    """A choice's place among its group's, as a reader counts it from the member-of relation."""
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_MEMBER_OF:
            members = [relation.getTarget(i) for i in range(relation.getNTargets())]
            return len(members) - members.index(node), len(members)
    return None


def inside(box, area):
    return (box.x >= area.x - 1 and box.y >= area.y - 1 and box.x + box.width <= area.x + area.width + 1
            and box.y + box.height <= area.y + area.height + 1)


def tab_walk(frame, page, tag):
    """Tab after Tab, for each control of the page the keyboard reaches: in sight or not."""
    area = extents(page)
    seen = []
    last = None
    for _ in range(60):
        press("Tab")
        now = wait_for("the keyboard moved", lambda: next(
            (n for n in focused_nodes(frame) if last is None or n.name != last), None), bound=20, fatal=False)
        if now is None:
            break
        last = now.name
        if not any(p == page for p in ancestors(now)):
            continue
        if now.name in seen:
            break
        seen.append(now.name)
        shown = wait_for("in sight", lambda: "showing" in states(now) and inside(extents(now), area), bound=10,
                         fatal=False)
        say(tag, now.name, "in sight" if shown else "out of sight")
    return seen


def ancestors(node):
    parent = node.parent
    while parent is not None:
        yield parent
        parent = parent.parent


def related_nodes(node, relation_type):
    for relation in node.getRelationSet():
        if relation.getRelationType() == relation_type:
            yield from (relation.getTarget(i) for i in range(relation.getNTargets()))


def related(node, relation_type):
    return [role(n) + " " + n.name for n in related_nodes(node, relation_type)]


def press(*keys):
    """Asks the test to send the window keys (X key symbol names) in one burst, and waits until
    they are sent, answering the key listener's calls meanwhile."""
    request = os.path.join(os.environ["READER_KEYS"], " ".join(keys))
    open(request, "w").close()
    wait_for("the " + " ".join(keys) + " sent", lambda: not os.path.exists(request), pause=0.005)


def focused_name(frame):
    names = [n.name for n in focused_nodes(frame)]
    return names[0] if len(names) == 1 else None


def key_listener(frame, page, walked):
    """The window's keys reach a reader's key listener before the window acts on them; a key the
    listener takes is not acted on."""
    wait_for("Tab heard", lambda: "Tab" in KEYS)
    say("key-heard", "Tab")
    if len(walked) < 2:
        return
    first_control = next(n for n in walk(page) if n.name == walked[0] and "focusable" in states(n))
    def from_first_control():
        first_control.queryComponent().grabFocus()
        wait_for("the keyboard on " + walked[0], lambda: focused_name(frame) == walked[0])

    def moved():
        """Where the keyboard went, once it has stayed there a while: a Tab acted on late moves it
        on again."""
        now = wait_for("the keyboard moved",
                       lambda: focused_name(frame) not in (None, walked[0]) and focused_name(frame))
        while True:
            end = time.monotonic() + 0.5
            while time.monotonic() < end:
                pump()
                time.sleep(0.05)
            still = focused_name(frame)
            if still in (None, now):
                return now
            now = still

    # The desktop's bridge waits half a second for a listener's answer: on a loaded machine an
    # answer can come later than that, and the bridge then counts the key as not taken. A key
    # taken is kept at least once in a few tries; a window that never kept one moves twice every
    # time. Each try first sees where one Tab from the first control leads, not taken.
    for _ in range(5):
        from_first_control()
        press("Tab")
        once = moved()
        from_first_control()
        TAKE.add("Tab")
        heard = KEYS.count("Tab")
        press("Tab")
        wait_for("the Tab taken", lambda: KEYS.count("Tab") > heard, pause=0.005)
        TAKE.clear()
        press("Tab")
        now = moved()
        if now == once:
            break
    say("key-taken", "Tab kept from the window:", "moved once" if now == once else "moved to " + now)


def slow_listener(frame, dialog, entry):
    """After a key listener has answered slowly once (a screen reader that starts again with the
    window open; past half a second the desktop's bridge counts the key as not taken), it still
    has each key before the window acts on it: the keys it takes then (its Where Am I key,
    keypad Enter, and a Tab) are never acted on, and the typing around them keeps its order."""
    entry.queryEditableText().setTextContents("")
    wait_for("the field emptied", lambda: text(entry) == "")
    entry.queryComponent().grabFocus()
    wait_for("the keyboard in the field", lambda: "focused" in states(entry))
    SLOW[0] = 0.8  # the first key's answer: more than the half second the window once waited
    TAKE.update({"KP_Enter", "Tab"})
    heard = len(KEYS)
    press("x", "KP_Enter", "y", "Tab", "z")
    wait_for("every key heard", lambda: len(KEYS) >= heard + 5)
    wait_for("the typing", lambda: text(entry) == "xyz", fatal=False)
    SLOW[0] = 0.0
    TAKE.clear()
    say("slow-typed", repr(text(entry)), *[name for name in ("focused",) if name in states(entry)],
        "in the dialog" if first(frame, "dialog", "Your name") is not None else "dialog closed")


def name_field(frame, page):
    """The name dialog's field answers a reader by its pieces: characters, words, the line, the
    caret and the selection, and where each character lies."""
    say("clicked", click(wait_for("Change name", lambda: first(page, "push button", "Change name..."))))
    dialog = wait_for("the name dialog", lambda: first(frame, "dialog", "Your name"))
    entry = wait_for("the name field", lambda: first(dialog, "entry"))
    entry.queryEditableText().setTextContents("Ada Lovelace")
    wait_for("the name shown", lambda: text(entry) == "Ada Lovelace")
    t = entry.queryText()
    say("name-word", t.getTextAtOffset(5, pyatspi.TEXT_BOUNDARY_WORD_START))
    say("name-word-before", t.getTextBeforeOffset(5, pyatspi.TEXT_BOUNDARY_WORD_START))
    say("name-word-end", t.getTextAtOffset(1, pyatspi.TEXT_BOUNDARY_WORD_END))
    say("name-char", t.getTextAtOffset(1, pyatspi.TEXT_BOUNDARY_CHAR), t.getCharacterAtOffset(4))
    say("name-line", t.getTextAtOffset(3, pyatspi.TEXT_BOUNDARY_LINE_START))
    say("name-string", t.getStringAtOffset(6, pyatspi.TEXT_GRANULARITY_WORD))
    t.setCaretOffset(12)
    wait_for("the caret at the end", lambda: entry.queryText().caretOffset == 12
             and entry.queryText().getNSelections() == 0)
    say("name-selections", entry.queryText().getNSelections())
    entry.queryText().addSelection(0, 3)
    wait_for("the selection made", lambda: tuple(entry.queryText().getSelection(0)) == (0, 3))
    say("name-selection", entry.queryText().getSelection(0), entry.queryText().caretOffset)
    x, y, w, h = entry.queryText().getCharacterExtents(4, pyatspi.DESKTOP_COORDS)
    box = extents(entry)
    inside_field = w > 0 and h > 0 and box.x <= x and x + w <= box.x + box.width
    say("name-extents", "inside the field" if inside_field else (x, y, w, h, box),
        "offset", entry.queryText().getOffsetAtPoint(x + w // 2, y + h // 2, pyatspi.DESKTOP_COORDS))
    slow_listener(frame, dialog, entry)
    say("clicked", click(first(dialog, "push button", "Cancel")))
    wait_for("the name dialog closed", lambda: first(frame, "dialog") is None)


def wardrobe_tiles(frame, entries):
    """The Wardrobe's grid is a table of its tiles, each telling its place and whether picked; as a
    desktop toolkit's flow of tiles, it offers no table interface, with which readers say the
    whole row of tiles the keyboard comes to rather than the tile it is on."""
    page = show_page(frame, entries, "Wardrobe")
    grid = wait_for("the table of skins", lambda: first(page, "table", "A grid of 2 skins"))
    tiles = wait_for("the tiles", lambda: [n for n in grid] if grid.childCount >= 3 else None)
    say("wardrobe-list", role(grid), grid.name, *[role(n) + " " + n.name for n in tiles])
    tile = tiles[1]
    say("clicked", click(tile))
    wait_for("the tile picked", lambda: "selected" in states(tile))
    place = tile.getIndexInParent() + 1
    say("wardrobe-tile", tile.name, "selected", place, "of", grid.childCount,
        *[n.name for n in grid if "selected" in states(n)])
    say("wardrobe-tile-place", tile.description)
    chosen = grid.querySelection()
    say("wardrobe-chosen", chosen.nSelectedChildren, chosen.getSelectedChild(0).name)
    say("wardrobe-read", "by row" if "Table" in pyatspi.listInterfaces(grid) else "by tile")


def main():
    pyatspi.Registry.registerKeystrokeListener(on_key, mask=pyatspi.allModifiers(),
                                               kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
    frame = wait_for("the window", the_frame)
    say("app", the_app().name)
    say("frame", role(frame), frame.name)
    box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("frame-extents", box.width, box.height)

    tabs = wait_for("the list of pages", lambda: first(frame, "page tab list"))
    say("pages", role(tabs), tabs.name)
    entries = wait_for("the sidebar", lambda: [n for n in tabs if role(n) == "page tab"][:5])
    for n in entries:
        say("sidebar", n.name, *sorted(states(n) & {"enabled", "selected", "showing"}))
    home = entries[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("sidebar-extents", home.x, home.y, home.width, home.height)
    page = wait_for("the page", lambda: page_panel(frame))
    say("page", role(page), page.name)
    tagline = wait_for("the title's lines", lambda: first(page, "label", "Wards, harvests and the long dark."))
    say("home-line", tagline.name)
    held = first(frame, "push button", "Close window")

    play = wait_for("a progress bar", lambda: first(frame, "progress bar"))
    say("progress", play.name, play.queryValue().currentValue)
    for n in walk(frame):
        if role(n) == "label" and ": " in n.name:
            say("chip", n.name)

    # The keyboard's place: one object has the focus.
    entries[0].queryComponent().grabFocus()
    focused = wait_for("the focus on Home", lambda: [n.name for n in focused_nodes(frame)] == ["Home"] and ["Home"])
    say("focused-on-home", *focused)

    # Characters: each card is a group named by its character; Delete shows the retirement whole.
    page = show_page(frame, entries, "Characters")
    say("heading", wait_for("the heading", lambda: first(page, "heading", "Characters")).name)
    say("counts", wait_for("the counts", lambda: first(page, "label", "0 living / 2 ready / 0 retired")).name)
    for name in ("Ada", "Bram"):
        card = wait_for("the card of " + name, lambda: first(page, "panel", name))
        button = first(card, "push button")
        say("card", name + ":", role(card[0]), card[0].name + ",", role(button), button.name)
    say("clicked", click(first(first(page, "panel", "Ada"), "push button", "Delete character")))
    panel = wait_for("the retirement", lambda: first(page, "panel", "Permanently retire Ada?"))
    for n in panel:
        say("retire", role(n), n.name)
    say("clicked", click(first(panel, "push button", "Cancel retirement")))
    wait_for("the retirement closed", lambda: first(page, "panel", "Permanently retire Ada?") is None)

    # About: the version rows are read with their values; Tab keeps each control in sight.
    page = show_page(frame, entries, "About")
    say("about-row", wait_for("a version row", lambda: first(page, "label", "Game: none")).name)
    walked = tab_walk(frame, page, "tab-About")
    key_listener(frame, page, walked)

    wardrobe_tiles(frame, entries)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused", "object:state-changed:showing",
                                           "object:state-changed:selected", "object:selection-changed",
                                           "object:property-change:accessible-value",
                                           "object:state-changed:checked")
    settings = next(n for n in entries if n.name == "Settings")
    say("clicked", click(settings))
    wait_for("Settings selected", lambda: "selected" in states(settings))
    wait_for("the page switch told",
             lambda: "Settings" in events_about("object:state-changed:selected", "page tab")
             and "Settings" in events_about("object:state-changed:focused", "page tab")
             and events_about("object:selection-changed", "page tab list"))
    say("event", "selected", "Settings")
    say("event", "focused", "Settings")
    say("event", "selection", *events_about("object:selection-changed", "page tab list"))
    say("selected-tabs", *[n.name for n in tabs if "selected" in states(n)])
    page = wait_for("the Settings page", lambda: page_panel(frame) if page_panel(frame).name == "Settings" else None)
    say("page", role(page), page.name)
    account = wait_for("the Settings rows", lambda: first(page, "push button", "Open account"))
    say("settings-row", role(account), account.name)
    for n in walk(frame):
        if role(n) in ("slider", "combo box", "toggle button"):
            say("settings-control", role(n), n.name)

    # A row of choices is a group named by its row; each choice tells its state and place.
    group = wait_for("the choices", lambda: first(page, "panel", "When the game starts"))
    told = []
    for n in group:
        at, count = place_in_group(n)
        told.append(" ".join([n.name] + (["checked"] if "checked" in states(n) else []) + [str(at), "of", str(count)]))
    say("choices", "When the game starts:", ", ".join(told))

    # Combo boxes tell their choice.
    for name in ("Window size", "Lettering"):
        combo = wait_for("the combo box " + name, lambda: first(page, "combo box", name))
        say("combo", name, text(combo), "expanded" if "expanded" in states(combo) else "collapsed")

    # The Lettering list lies at its row's right, takes the keyboard and a reader's click, and
    # holds its list while open.
    lettering = first(page, "combo box", "Lettering")
    words = first(page, "label", "Lettering")
    if extents(lettering).x > extents(words).x + extents(words).width:
        say("lettering", "right of its row's words")
    action = lettering.queryAction()
    say("lettering", *sorted(states(lettering) & {"focusable"}), *[action.getName(i) for i in range(action.nActions)])
    lettering.queryComponent().grabFocus()
    wait_for("the Lettering list focused", lambda: "focused" in states(lettering))
    say("lettering", "focused")
    click(lettering)
    wait_for("the Lettering list open", lambda: "expanded" in states(lettering) and lettering.childCount == 10)
    chosen = [n.name for n in lettering if "selected" in states(n)]
    say("lettering", "expanded", *sorted(states(lettering) & {"showing"}), lettering.childCount, *chosen, "selected")
    click(first(lettering, "list item", "Classic"))
    wait_for("the Lettering list closed", lambda: "expanded" not in states(lettering))
    say("lettering", "collapsed")

    # An open list's items are read by their own words: the row's title names the box alone.
    size = first(page, "combo box", "Window size")
    say("size-labelled-by", *related(size, pyatspi.RELATION_LABELLED_BY))
    click(size)
    wait_for("the Window size list open", lambda: "expanded" in states(size) and size.childCount == 6)
    items = [n for n in size]
    say("size-items", ", ".join(n.name for n in items))
    told = [n.name for n in items if related(n, pyatspi.RELATION_LABELLED_BY) or n.description]
    say("size-items-told-otherwise", *(told or ["none"]))
    title = next(n for n in related_nodes(size, pyatspi.RELATION_LABELLED_BY))
    say("size-title-labels", *related(title, pyatspi.RELATION_LABEL_FOR))
    click(first(size, "list item", "1280 \u00D7 720"))
    wait_for("the Window size list closed", lambda: "expanded" not in states(size))

    # The slider tells its range, takes a value as the frame's action, kept within its range,
    # and a change of its value is heard.
    slider = wait_for("the render distance", lambda: first(page, "slider", "Render distance"))
    value = slider.queryValue()
    say("slider", slider.name, int(value.minimumValue), int(value.maximumValue), int(value.minimumIncrement))
    say("slider-description", slider.description)
    hint = next(related_nodes(slider, pyatspi.RELATION_DESCRIBED_BY))
    say("slider-described-by", role(hint), hint.name, *related(hint, pyatspi.RELATION_DESCRIPTION_FOR))
    say("slider-valuetext", slider.getAttributes())
    value.currentValue = 10
    wait_for("the slider at 10",
             lambda: int(first(frame, "slider", "Render distance").queryValue().currentValue) == 10)
    say("slider-set", 10)
    wait_for("the value change heard", lambda: "Render distance" in events_about(
        "object:property-change:accessible-value", "slider"))
    say("value-heard", "Render distance")
    value.currentValue = 1e300
    wait_for("the slider at its top",
             lambda: int(first(frame, "slider", "Render distance").queryValue().currentValue) == 32)
    say("slider-set", 32)

    # Two clicks at once are two clicks.
    switch = first(page, "toggle button", "Fullscreen")
    click(switch)
    click(switch)
    wait_for("both clicks done",
             lambda: events_about("object:state-changed:checked", "toggle button").count("Fullscreen") >= 2)
    say("fullscreen-flips", events_about("object:state-changed:checked", "toggle button").count("Fullscreen"))

    tab_walk(frame, page, "tab-Settings")
    name_field(frame, page)
    if held is not None and "defunct" not in states(held) and held.name == "Close window":
        say("held", held.name)

    say("clicked", click(account))
    dialog = wait_for("a dialog", lambda: first(frame, "dialog"))
    say("dialog", dialog.name, dialog.childCount)
    # Laid out from its second frame on, where it shows.
    wait_for("the dialog in place", lambda: "showing" in states(dialog) and extents(dialog).height > 100)
    say("dialog-place", "showing and tall")
    wait_for("the dialog told", lambda: "Tollen account" in events_about("object:state-changed:showing", "dialog"))
    say("event", "showing", *events_about("object:state-changed:showing", "dialog"))
    for n in dialog:
        say("dialog-child", role(n), n.name)

    # A field takes a reader's text; the text it then shows is what the frame holds, with the
    # caret after it.
    entry = wait_for("a text field", lambda: first(frame, "entry"))
    entry.queryEditableText().setTextContents("reader_7")
    wait_for("the text shown", lambda: text(first(frame, "entry")) == "reader_7")
    say("entry-set", text(entry), "caret", entry.queryText().caretOffset)

    # A password field tells its length, never its text; a reader's insert goes into it.
    password = wait_for("the password field", lambda: first(frame, "password text"))
    password.queryEditableText().insertText(0, "secret", 6)
    wait_for("the password's length", lambda: password.queryText().characterCount == 6)
    say("password", password.queryText().characterCount, text(password))
    password.queryEditableText().insertText(6, "!", 1)
    wait_for("the password's length", lambda: password.queryText().characterCount == 7)
    say("password", password.queryText().characterCount, text(password))

    # A reader's insert whose length runs far past its text puts in the text alone.
    entry.queryEditableText().insertText(8, "_x", 100000000)
    wait_for("the insert made", lambda: text(first(frame, "entry")) == "reader_7_x")
    say("entry-insert", text(entry))

    # Signing in fails: the dialog tells the outcome as a notification.
    sign_in = first(dialog, "push button", "Sign in")
    say("clicked", click(sign_in))
    # The notification is the window's own, so that readers do not name the window and the
    # dialog before it.
    failure = wait_for("the failure told", lambda: first(frame, "notification", "Wrong name or password."),
                       fatal=False)
    if failure is None:
        say("sign-in-dialog", *[role(n) + " " + n.name for n in walk(dialog)])
        sys.exit(1)
    wait_for("the failure heard",
             lambda: "Wrong name or password." in events_about("object:state-changed:showing", "notification"))
    say("sign-in-failure", role(failure), failure.name, "in", role(failure.parent))
    say("dialog-heading", *[n.name for n in dialog if role(n) == "heading"])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A screen reader's view of the launcher window, through the desktop's own client library.

Finds the application "Tollen" on the accessibility bus and prints what a reader finds, one
fact a line, for the test to check; then switches to the Settings page, sets a slider, clicks
"Open account" and types into the dialog's first field as a reader would, and prints what
appears. Every wait is for a condition, with a generous bound.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

BOUND = 90.0  # seconds: a loaded machine under sanitizers is slow, never this slow


def say(*parts):
    print(*parts, flush=True)


def wait_for(what, find):
    end = time.monotonic() + BOUND
    while True:
        try:
            found = find()
        except Exception:  # the tree changes under a walk: look again
            found = None
        if found:
            return found
        if time.monotonic() > end:
            say("timeout", what)
            sys.exit(1)
        pump()
        time.sleep(0.05)


EVENTS = []


def pump():
    """Delivers the events that came in (the client library hands them over on GLib's loop)."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def heard(event):
    if event.source is None:
        return
    if event.type == "object:selection-changed" or event.detail1 == 1:
        EVENTS.append((event.type, role(event.source), event.source.name))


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
                                     ("checked", pyatspi.STATE_CHECKED)) if s.contains(state)}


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


def main():
    frame = wait_for("the window", the_frame)
    say("app", the_app().name)
    say("frame", role(frame), frame.name)
    box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("frame-extents", box.width, box.height)

    tabs = wait_for("the list of pages", lambda: first(frame, "page tab list"))
    say("pages", role(tabs), tabs.name)
    entries = wait_for("the sidebar", lambda: [n for n in tabs if role(n) == "page tab"][:5])
    for n in entries:
        say("sidebar", n.name, *sorted(states(n)))
    home = entries[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("sidebar-extents", home.x, home.y, home.width, home.height)
    page = wait_for("the page", lambda: page_panel(frame))
    say("page", role(page), page.name)

    play = wait_for("a progress bar", lambda: first(frame, "progress bar"))
    say("progress", play.name, play.queryValue().currentValue)
    for n in walk(frame):
        if role(n) == "label" and ": " in n.name:
            say("chip", n.name)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused", "object:state-changed:showing",
                                           "object:state-changed:selected", "object:selection-changed")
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
    page = wait_for("the Settings page", lambda: page_panel(frame) if page_panel(frame).name == "Settings" else None)
    say("page", role(page), page.name)
    account = wait_for("the Settings rows", lambda: first(page, "push button", "Open account"))
    say("settings-row", role(account), account.name)
    for n in walk(frame):
        if role(n) in ("slider", "combo box", "toggle button"):
            say("settings-control", role(n), n.name)

    # The slider tells its range, and takes a value as the frame's action.
    slider = wait_for("the render distance", lambda: first(page, "slider", "Render distance"))
    value = slider.queryValue()
    say("slider", slider.name, int(value.minimumValue), int(value.maximumValue), int(value.minimumIncrement))
    value.currentValue = 12
    wait_for("the slider at 12",
             lambda: int(first(frame, "slider", "Render distance").queryValue().currentValue) == 12)
    say("slider-set", 12)

    say("clicked", click(account))
    dialog = wait_for("a dialog", lambda: first(frame, "dialog"))
    say("dialog", dialog.name, dialog.childCount)
    wait_for("the dialog told", lambda: events_about("object:state-changed:showing", "dialog"))
    say("event", "showing", *events_about("object:state-changed:showing", "dialog"))
    for n in dialog:
        say("dialog-child", role(n), n.name)

    # A field takes a reader's text; the text it then shows is what the frame holds.
    entry = wait_for("a text field", lambda: first(frame, "entry"))
    entry.queryEditableText().setTextContents("reader_7")
    shown = wait_for("the text shown", lambda: first(frame, "entry").queryText().getText(0, -1) == "reader_7")
    say("entry-set", "reader_7" if shown else "")


if __name__ == "__main__":
    main()

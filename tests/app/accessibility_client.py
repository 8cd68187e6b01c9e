#!/usr/bin/env python3
"""A screen reader's view of the launcher window, through the desktop's own client library.

Finds the application "Tollen" on the accessibility bus and prints what a reader finds, one
fact a line, for the test to check; then clicks "Settings" and "Open account" as a reader
would and prints what appears. Every wait is for a condition, with a generous bound.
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
    if event.detail1 == 1 and event.source is not None:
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


def main():
    frame = wait_for("the window", the_frame)
    say("app", the_app().name)
    say("frame", role(frame), frame.name)
    box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("frame-extents", box.width, box.height)

    entries = wait_for("the sidebar", lambda: [n for n in frame if role(n) == "list item"][:5])
    for n in entries:
        say("sidebar", n.name, *sorted(states(n)))
    home = entries[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say("sidebar-extents", home.x, home.y, home.width, home.height)

    play = wait_for("a progress bar", lambda: first(frame, "progress bar"))
    say("progress", play.name, play.queryValue().currentValue)
    for n in walk(frame):
        if role(n) == "label" and ": " in n.name:
            say("chip", n.name)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused", "object:state-changed:showing")
    settings = next(n for n in entries if n.name == "Settings")
    say("clicked", click(settings))
    wait_for("Settings selected", lambda: states(settings) >= {"selected"} or
             first(frame, "list item", "Settings") and "selected" in states(first(frame, "list item", "Settings")))
    wait_for("the focus on Settings", lambda: "Settings" in events_about("object:state-changed:focused", "list item"))
    say("event", "focused", "Settings")
    account = wait_for("the Settings rows", lambda: first(frame, "push button", "Open account"))
    say("settings-row", role(account), account.name)
    for n in walk(frame):
        if role(n) in ("slider", "combo box", "toggle button"):
            say("settings-control", role(n), n.name)

    say("clicked", click(account))
    dialog = wait_for("a dialog", lambda: first(frame, "dialog"))
    say("dialog", dialog.name, dialog.childCount)
    wait_for("the dialog told", lambda: events_about("object:state-changed:showing", "dialog"))
    say("event", "showing", *events_about("object:state-changed:showing", "dialog"))
    for n in dialog:
        say("dialog-child", role(n), n.name)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A screen reader's ear on the window's comings and goings, through the desktop's own client
library: finds the application "Tollen", reads its dialog's states, then asks the test (by a file
named after the wish in $READER_ASKS) for the window to lose the focus and get it back, and
prints what it heard of each, one fact a line. Every wait is for a condition, with a generous
bound.
"""
import os
import sys
import time

import pyatspi
from gi.repository import GLib

BOUND = 90.0  # seconds: a loaded machine under sanitizers is slow, never this slow
HEARD = []


def say(*parts):
    print(*parts, flush=True)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, find):
    end = time.monotonic() + BOUND
    while True:
        try:
            found = find()
        except Exception:  # the tree changes under a look: look again
            found = None
        if found:
            return found
        if time.monotonic() > end:
            say("timeout", what)
            sys.exit(1)
        pump()
        time.sleep(0.05)


def heard(event):
    if event.source is None or (event.type.startswith("object:") and event.detail1 != 1):
        return
    try:
        HEARD.append(" ".join([event.type, event.source.getRoleName(), event.source.name]))
    except Exception:  # gone by the time it is heard
        pass


def the_frame():
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in desktop if a is not None and a.name == "Tollen"), None)
    return app.getChildAtIndex(0) if app is not None and app.childCount > 0 else None


def the_dialog(frame):
    return next((n for n in frame if n is not None and n.getRoleName() == "dialog"), None)


def active(node):
    return "active" if node.getState().contains(pyatspi.STATE_ACTIVE) else "not active"


def ask(wish, until):
    HEARD.clear()
    open(os.path.join(os.environ["READER_ASKS"], wish), "w").close()
    wait_for(wish, until)
    for line in HEARD:
        say(wish, line)


def main():
    pyatspi.Registry.registerEventListener(heard, "window:activate", "window:deactivate",
                                           "object:state-changed:focused")
    frame = wait_for("the window", the_frame)
    dialog = wait_for("its dialog", lambda: the_dialog(frame))
    say("dialog", dialog.name, active(dialog))
    ask("inactive", lambda: any(line.startswith("window:deactivate") for line in HEARD))
    say("dialog-inactive", active(dialog))
    ask("active", lambda: any(line.startswith("object:state-changed:focused") for line in HEARD))
    say("dialog-active", active(dialog))


if __name__ == "__main__":
    main()

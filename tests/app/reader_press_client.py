#!/usr/bin/env python3
"""A screen reader's press of a push button of the window "Tollen", through the desktop's own
client library: finds the button named by the first argument and does its click action, as Orca's
"perform the default action" does, then prints "pressed". Every wait is for a condition, with a
generous bound.
"""
import sys
import time

import pyatspi

# The checkout stays clean: the shared module is not cached beside it.
sys.dont_write_bytecode = True
from accessibility_client import BOUND, walk


def the_button(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "Tollen":
            continue
        for node in walk(app):
            if node.getRoleName() == "push button" and node.name == name:
                return node
    return None


def main():
    end = time.monotonic() + BOUND
    while True:
        try:
            button = the_button(sys.argv[1])
            if button is not None:
                action = button.queryAction()
                if any(action.getName(i) == "click" and action.doAction(i) for i in range(action.nActions)):
                    print("pressed", flush=True)
                    return 0
        except Exception:  # the tree changes under a look: look again
            pass
        if time.monotonic() > end:
            print("timeout finding", sys.argv[1], flush=True)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())

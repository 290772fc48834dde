#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 The VELMOR developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""A screen reader's view of VELMOR over the AT-SPI accessibility bus.

Finds the bus as an assistive technology does (the session bus's org.a11y.Bus), waits for the
application named VELMOR, and then either prints one of its top-level windows as the reader
walks it (JSON: role, name, description, action names, children) or presses a control through
its accessible action. The checks of what it finds are the calling test's.

  screen_reader.py show ROLE NAME TIMEOUT    the window, when the application shows it
  screen_reader.py press ROLE NAME TIMEOUT   presses the first control of that role and name
  screen_reader.py hear EVENT TIMEOUT        the first EVENT (e.g. window:activate) from the
                                             application: what a reader announces on it
                                             (prints "listening" once it listens)

Exit status 0 on success; 1 with the reason on standard error.
"""

import json
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == "VELMOR":
            return app
    return None


def windows(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def describe(node):
    children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    return {
        "role": node.getRoleName(),
        "name": node.name,
        "description": node.description,
        "actions": action_names(node),
        "showing": node.getState().contains(pyatspi.STATE_SHOWING),
        "children": [describe(child) for child in children if child is not None],
    }


def find(node, role, name):
    if node.getRoleName() == role and node.name == name:
        return node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            found = find(child, role, name)
            if found is not None:
                return found
    return None


def wait_for(lookup, timeout, what):
    """Polls `lookup` until it returns something; a program that has only just started, or a
    box that is only just opening, is not on the bus yet."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            app = application()
            if app is not None:
                found = lookup(app)
                if found is not None:
                    return found
        except Exception as error:  # the application left the bus while it was read
            last_error = error
        time.sleep(0.1)
    seen = []
    try:
        app = application()
        if app is None:
            seen = ["no application named VELMOR on the bus"]
        else:
            seen = ["%s %r" % (w.getRoleName(), w.name) for w in windows(app) if w is not None]
    except Exception as error:
        seen = ["the bus could not be read: %s" % error]
    fail("%s did not appear in %s s (seen: %s; last error: %s)"
         % (what, timeout, ", ".join(seen) or "no windows", last_error))


def hear(event_type, timeout):
    heard = []
    others = []

    def on_event(event):
        try:
            source = event.source
            if source.getApplication().name != "VELMOR":
                return
            heard.append({"type": event.type, "role": source.getRoleName(), "name": source.name})
        except Exception as error:  # the source left the bus before it was read
            others.append(str(error))
            return
        pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_event, event_type)
    print("listening", flush=True)

    def give_up():
        pyatspi.Registry.stop()
        return False

    GLib.timeout_add(int(timeout * 1000), give_up)
    pyatspi.Registry.start()
    if not heard:
        fail("no %s from VELMOR in %s s (unreadable events: %s)"
             % (event_type, timeout, others or "none"))
    print(json.dumps(heard[0]), flush=True)


def main(argv):
    if len(argv) == 4 and argv[1] == "hear":
        hear(argv[2], float(argv[3]))
        return
    if len(argv) != 5 or argv[1] not in ("show", "press"):
        fail(__doc__)
    command, role, name, timeout = argv[1], argv[2], argv[3], float(argv[4])
    if command == "show":
        def top_level(app):
            for window in windows(app):
                if window is not None and window.getRoleName() == role and window.name == name:
                    return window
            return None
        window = wait_for(top_level, timeout, "a top-level %s %r" % (role, name))
        print(json.dumps(describe(window)))
        return
    control = wait_for(lambda app: find(app, role, name), timeout, "a %s %r" % (role, name))
    names = action_names(control)
    press = [i for i, action in enumerate(names) if action.lower() == "press"]
    if not press:
        fail("%s %r has no press action (it has %s)" % (role, name, names))
    if not control.queryAction().doAction(press[0]):
        fail("the press action of %s %r was refused" % (role, name))


if __name__ == "__main__":
    main(sys.argv)

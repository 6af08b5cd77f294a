#!/usr/bin/python3
"""Reads and drives an application through the accessibility bus, as a screen reader would.

  atspi_tree.py apps                          the names of the applications on the bus
  atspi_tree.py dump APP                      the tree of APP's windows, one object a line:
                                              depth|role|name|states|actions|text
  atspi_tree.py wait APP ROLE NAME [SECONDS]  until a showing object of that role and name exists
  atspi_tree.py click APP ROLE NAME           runs its action "click"
  atspi_tree.py listen APP SECONDS            name and value changes: ms|object|role|name|value

Exit codes: 0 done, 3 not found (or the action refused), 2 usage.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def states(obj):
    try:
        return sorted(Atspi.StateType(s).value_nick for s in obj.get_state_set().get_states())
    except GLib.Error:
        return ["defunct"]


def actions(obj):
    try:
        if "Action" not in obj.get_interfaces():
            return []
        return [Atspi.Action.get_action_name(obj, i) for i in range(Atspi.Action.get_n_actions(obj))]
    except (GLib.Error, TypeError, AttributeError):
        return []


def children(obj):
    try:
        n = obj.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(n):
        try:
            c = obj.get_child_at_index(i)
        except GLib.Error:
            c = None
        if c is not None:
            out.append(c)
    return out


def find_app(name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_name() == name:
                app.clear_cache()
                return app
        except GLib.Error:
            pass
    return None


def walk(obj, depth=0):
    yield depth, obj
    for c in children(obj):
        yield from walk(c, depth + 1)


def text(obj):
    try:
        if "Text" not in obj.get_interfaces():
            return ""
        return (Atspi.Text.get_text(obj, 0, -1) or "").replace("\n", " ").replace("|", "/")
    except (GLib.Error, TypeError, AttributeError):
        return ""


def line(depth, obj):
    return "%d|%s|%s|%s|%s|%s" % (depth, obj.get_role_name(), obj.get_name() or "", " ".join(states(obj)),
                                  " ".join(actions(obj)), text(obj))


def find(app, role, name):
    for _, obj in walk(app):
        try:
            if obj.get_role_name() == role and (obj.get_name() or "") == name and "showing" in states(obj):
                return obj
        except GLib.Error:
            pass
    return None


def main(argv):
    if len(argv) == 2 and argv[1] == "apps":
        for app in children(Atspi.get_desktop(0)):
            print(app.get_name())
        return 0
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, app_name = argv[1], argv[2]
    if cmd == "dump":
        app = find_app(app_name)
        if app is None:
            return 3
        for depth, obj in walk(app):
            print(line(depth, obj))
        return 0
    if cmd in ("wait", "click") and len(argv) >= 5:
        role, name = argv[3], argv[4]
        deadline = time.monotonic() + (float(argv[5]) if cmd == "wait" and len(argv) > 5 else 10.0)
        while True:
            app = find_app(app_name)
            obj = find(app, role, name) if app else None
            if obj is not None:
                if cmd == "wait":
                    print(line(0, obj))
                    return 0
                if "click" not in actions(obj):
                    return 3
                return 0 if Atspi.Action.do_action(obj, actions(obj).index("click")) else 3
            if time.monotonic() > deadline:
                return 3
            time.sleep(0.2)
    if cmd == "listen" and len(argv) >= 4:
        start = time.monotonic()

        def on_event(event):
            src = event.source
            try:
                if src.get_application().get_name() != app_name:
                    return
                value = ""
                if event.type.endswith("accessible-value"):
                    value = "%g" % Atspi.Value.get_current_value(src)
                print("%d|%s|%s|%s|%s" % ((time.monotonic() - start) * 1000, src.path, src.get_role_name(),
                                          src.get_name() or "", value), flush=True)
            except GLib.Error:
                pass

        listener = Atspi.EventListener.new(on_event)
        listener.register("object:property-change:accessible-name")
        listener.register("object:property-change:accessible-value")
        GLib.timeout_add(int(float(argv[3]) * 1000), Atspi.event_quit)
        print("listening", flush=True)
        Atspi.event_main()
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

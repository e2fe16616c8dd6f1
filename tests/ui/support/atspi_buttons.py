#!/usr/bin/python3
"""Reads one program's windows over the accessibility bus, as a screen reader does.

Usage: atspi_buttons.py PID SECONDS [WINDOW=NAME[|NAME...]]...
Prints one JSON object: window title -> list of {"name", "role", "focusable"} for
every button found in that window. Reads again until every window named on the
command line shows every button named for it, or SECONDS have passed.
"""
import json
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

BUTTON_ROLES = {Atspi.Role.PUSH_BUTTON: 'push button', Atspi.Role.TOGGLE_BUTTON: 'toggle button'}
MAX_NODES = 5000
MAX_DEPTH = 60


def buttons_of(window):
    found = []
    seen = 0
    stack = [(window, 0)]
    while stack and seen < MAX_NODES:
        node, depth = stack.pop()
        seen += 1
        try:
            role = node.get_role()
            if role in BUTTON_ROLES:
                states = node.get_state_set()
                found.append({
                    'name': node.get_name() or '',
                    'role': BUTTON_ROLES[role],
                    'focusable': states.contains(Atspi.StateType.FOCUSABLE),
                })
            if depth < MAX_DEPTH:
                count = node.get_child_count()
                for i in reversed(range(count)):
                    child = node.get_child_at_index(i)
                    if child is not None:
                        stack.append((child, depth + 1))
        except GLib.Error:
            continue  # a node that went away meanwhile
    return found


def read(pid):
    out = {}
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None:
                    out.setdefault(window.get_name() or '', []).extend(buttons_of(window))
        except GLib.Error:
            continue
    return out


def satisfied(found, wanted):
    for title, names in wanted.items():
        have = {b['name'] for b in found.get(title, [])}
        if not all(any(h.startswith(n) for h in have) for n in names):
            return False
    return True


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + float(sys.argv[2])
    wanted = {}
    for arg in sys.argv[3:]:
        title, _, names = arg.partition('=')
        wanted[title] = [n for n in names.split('|') if n]
    Atspi.set_timeout(5000, 15000)
    found = {}
    while True:
        found = read(pid)
        if satisfied(found, wanted) or time.monotonic() >= deadline:
            break
        time.sleep(0.3)
    print(json.dumps(found, ensure_ascii=False))


if __name__ == '__main__':
    main()

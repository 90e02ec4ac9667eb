"""Wine's desktop process and the display.

A program started with a display draws through the graphics driver of the prefix's
desktop process (explorer.exe /desktop). That process is started by the first program
that needs it and lingers a few seconds after the last one ends; when a run without a
display started it, a run with the display made right after gets no windows at all,
and its message boxes return at once. Before a run on the display, wait until such a
desktop has gone."""
import os
import time

import harness

DESKTOP_COMMAND = "explorer.exe /desktop"
SETTLE_TIMEOUT = 20  # seconds


def _environment(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            pairs = f.read().split(b"\0")
    except OSError:
        return None
    env = {}
    for pair in pairs:
        key, sep, value = pair.partition(b"=")
        if sep:
            env[key.decode(errors="replace")] = value.decode(errors="replace")
    return env


def _live_processes():
    """(pid, command line) of every process that is not a zombie."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if stat[stat.rfind(")") + 2:].split()[0] != "Z":
            yield int(entry), cmdline


def _desktops_without_display():
    prefix = os.path.realpath(harness.WINEPREFIX)
    found = []
    for pid, cmdline in _live_processes():
        if DESKTOP_COMMAND not in cmdline.lower():
            continue
        env = _environment(pid)
        if env is None or os.path.realpath(env.get("WINEPREFIX", "")) != prefix:
            continue
        if not env.get("DISPLAY"):
            found.append(pid)
    return found


def await_display_desktop(timeout=SETTLE_TIMEOUT):
    """Waits (bounded) until no desktop started without a display is left in the
    prefix. True when none is left."""
    deadline = time.monotonic() + timeout
    while _desktops_without_display():
        if time.monotonic() > deadline:
            return False
        time.sleep(harness.POLL)
    return True

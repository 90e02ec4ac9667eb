"""End-to-end harness: runs the real setup.exe with a real payload under Wine.

Every end-to-end test imports this module. It builds setup files (payload_builder),
starts them through scripts/wine-run and the rawrun helper (an exact Windows command
line, the full 32-bit exit code), reads what the probe engine recorded, maps paths
between Unix and the Wine prefix, mounts small real disks as drive letters, and reads
and closes message boxes on the session's Xvfb display.

Paths come from the environment that CTest sets (ZU_SETUP_EXE, ZU_PROBE_EXE,
ZU_RAWRUN_EXE, ZU_BOXTEXT_EXE, ZU_WINEPREFIX, ZU_WINE_RUN, ZU_BUILD_DIR, ZU_SOURCE_DIR;
ZU_WINE_TREE for the 32-bit build's Wine, ZU_TIME_SCALE for its slower starts);
by hand they default to build/win64 of this checkout. By hand, start the session
first: scripts/wine-session start build/win64/wineprefix.
"""
import contextlib
import dataclasses
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZU_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures"))
import payload_builder  # noqa: E402  (needs the path above)

BUILD_DIR = os.environ.get("ZU_BUILD_DIR") or os.path.join(SOURCE_DIR, "build", "win64")
SETUP_EXE = os.environ.get("ZU_SETUP_EXE") or os.path.join(BUILD_DIR, "setup.exe")
PROBE_EXE = os.environ.get("ZU_PROBE_EXE") or os.path.join(BUILD_DIR, "tests", "fixtures", "probe_engine.exe")
RAWRUN_EXE = os.environ.get("ZU_RAWRUN_EXE") or os.path.join(os.path.dirname(PROBE_EXE), "rawrun.exe")
BOXTEXT_EXE = os.environ.get("ZU_BOXTEXT_EXE") or os.path.join(os.path.dirname(PROBE_EXE), "boxtext.exe")
WINEPREFIX = os.environ.get("ZU_WINEPREFIX") or os.path.join(BUILD_DIR, "wineprefix")
WINE_RUN = os.environ.get("ZU_WINE_RUN") or os.path.join(SOURCE_DIR, "scripts", "wine-run")
WORK_ROOT = os.path.join(BUILD_DIR, "e2e-work")

# What the launcher writes and shows.
WORK_FOLDER_PREFIX = "_zu_kp_temp_"


def _launcher_text(name):
    """A text constant of the launcher's own names, read from its source, so that a
    renamed one cannot leave a test looking at a name that nothing uses."""
    path = os.path.join(SOURCE_DIR, "launcher", "folder_names.cpp")
    with open(path, encoding="ascii") as f:
        found = re.search(r'const char ' + name + r'\[\] = "((?:[^"\\]|\\.)*)";', f.read())
    if not found:
        raise RuntimeError(f"{name} not found in {path}")
    return found.group(1).encode("ascii").decode("unicode_escape")


# The mutex through which launchers of one session take turns with their folders.
FOLDER_GUARD_NAME = _launcher_text("kFolderGuardName")
ENGINE_FILE_NAME = "zusetup.exe"
LAUNCHER_ERROR = "Launcher Error"
# Strings cross into Windows as bytes in the ANSI code page of the Wine session.
ANSI = "cp1252"

# Runs on the display share one desktop of their own, kept open for the whole Wine
# session by a keeper process (box_desktop()). Wine loads one graphics driver per
# desktop, chosen by the environment of the first process that uses it, starts an
# explorer for each desktop and waits a bounded time for it, and closes a desktop a
# while after its last process has gone. Under the emulated 32-bit Wine the explorer's
# start can outlast that wait and the closing can meet the next run: either way the
# run gets no window, and its box returns at once. The keeper's desktop is proven to
# show a box before any run uses it, and it never closes.
BOX_DESKTOP = "zu_boxes"
KEEPER_CAPTION = "zu_box_desktop_keeper"
KEEPER_SECONDS = 6 * 3600      # the keeper outlives any test run; the session stop ends it
KEEPER_TRIES = 3

# How much slower than the host's own Wine this run's Wine is (ZU_TIME_SCALE, set by
# CTest: the 32-bit build runs through qemu-i386). Bounds and pauses that assume a
# process starts within a fraction of a second are stretched by it.
TIME_SCALE = float(os.environ.get("ZU_TIME_SCALE") or 1)

DEFAULT_TIMEOUT = 60          # seconds a launcher run may take
BOX_TIMEOUT = 30              # seconds to wait for a message box to appear
POLL = 0.1
SID_ARGUMENT = re.compile(r' "__ZUSID:(S-1-[0-9]+(?:-[0-9]+)*)"$')


# ---------------------------------------------------------------- paths


def _drive_roots():
    """{letter: real unix root} of the prefix's drives, from dosdevices."""
    roots = {}
    devices = os.path.join(WINEPREFIX, "dosdevices")
    for entry in os.listdir(devices) if os.path.isdir(devices) else ():
        if len(entry) == 2 and entry[1] == ":" and entry[0].isalpha():
            target = os.path.realpath(os.path.join(devices, entry))
            if os.path.isdir(target):
                roots[entry[0].upper()] = target
    return roots


def windows_path(path):
    """The Windows path of a Unix path: on the most specific drive that holds it
    (C: for the prefix's drive_c, a mounted test drive), else Z: with the path as
    given (Wine does not resolve symbolic links in a Z: path)."""
    if re.match(r"^[A-Za-z]:", path):
        return path
    real = os.path.realpath(path)
    best = None
    for letter, root in _drive_roots().items():
        if letter == "Z" or not (real == root or real.startswith(root.rstrip("/") + "/")):
            continue
        if best is None or len(root) > len(best[1]):
            best = (letter, root)
    if best is None:
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    letter, root = best
    rest = os.path.relpath(real, root)
    rest = "" if rest == "." else rest.replace("/", "\\")
    return f"{letter}:\\{rest}"


def unix_path(path):
    """The Unix path of a Windows drive-letter path in this prefix."""
    if not re.match(r"^[A-Za-z]:", path):
        return path
    letter = path[0].lower()
    root = os.path.realpath(os.path.join(WINEPREFIX, "dosdevices", letter + ":"))
    rest = path[2:].replace("\\", "/").lstrip("/")
    return os.path.join(root, rest) if rest else root


def wine_user():
    users = os.path.join(WINEPREFIX, "drive_c", "users")
    names = [n for n in os.listdir(users) if n != "Public"] if os.path.isdir(users) else []
    return names[0] if len(names) == 1 else os.environ.get("USER", "root")


def wine_temp_dir():
    """Wine's default TEMP (GetTempPathA) as a Unix path: C:\\users\\<user>\\Temp."""
    return os.path.join(WINEPREFIX, "drive_c", "users", wine_user(), "Temp")


def work_folders(parent=None):
    """Names of the launcher's working folders in parent (default: Wine's TEMP)."""
    parent = unix_path(parent) if parent else wine_temp_dir()
    if not os.path.isdir(parent):
        return []
    return sorted(n for n in os.listdir(parent) if n.startswith(WORK_FOLDER_PREFIX))


def clean_work_folders(parent=None):
    parent = unix_path(parent) if parent else wine_temp_dir()
    for name in work_folders(parent):
        shutil.rmtree(os.path.join(parent, name), ignore_errors=True)


def session_display():
    """The session's Xvfb display (ZU_DISPLAY, else <prefix>.session/display), or None."""
    if os.environ.get("ZU_DISPLAY"):
        return os.environ["ZU_DISPLAY"]
    try:
        with open(WINEPREFIX + ".session/display") as f:
            return f.read().strip() or None
    except OSError:
        return None


def check_environment(need_setup=True):
    """A list of what is missing to run end-to-end tests (empty when all is there)."""
    needed = [PROBE_EXE, RAWRUN_EXE, BOXTEXT_EXE, WINE_RUN] + ([SETUP_EXE] if need_setup else [])
    missing = [p for p in needed if not os.path.exists(p)]
    # (system.reg of a fresh prefix appears only when the wineserver saves it)
    if not os.path.isdir(os.path.join(WINEPREFIX, "drive_c")):
        missing.append(f"{WINEPREFIX} (start it: scripts/wine-session start {WINEPREFIX})")
    return missing


# ---------------------------------------------------------------- probe records


def _hex_text(value):
    return bytes.fromhex(value).decode(ANSI, errors="surrogateescape")


@dataclasses.dataclass
class ProbeRecord:
    """One run of the probe engine (format: see tests/fixtures/probe_engine.c)."""
    fields: dict
    path: str

    def _text(self, key):
        return _hex_text(self.fields[key]) if key in self.fields else None

    def _number(self, key):
        return int(self.fields[key]) if key in self.fields else None

    @property
    def cmdline_bytes(self):
        return bytes.fromhex(self.fields["cmdline"])

    @property
    def cmdline(self):
        """The engine's whole command line, its program name included."""
        return self._text("cmdline")

    @property
    def program(self):
        """The command line's first token (quoted or bare), as it stands."""
        line = self.cmdline
        if line.startswith('"'):
            close = line.find('"', 1)
            return line if close < 0 else line[:close + 1]
        return line.split(" ", 1)[0]

    @property
    def params(self):
        """What follows the program name and the one blank behind it: the text the
        launcher passed as the engine's parameters."""
        rest = self.cmdline[len(self.program):]
        return rest[1:] if rest.startswith(" ") else rest

    @property
    def sid(self):
        m = SID_ARGUMENT.search(self.params)
        return m.group(1) if m else None

    @property
    def params_without_sid(self):
        m = SID_ARGUMENT.search(self.params)
        return self.params[:m.start()] if m else self.params

    pid = property(lambda self: self._number("pid"))
    cwd = property(lambda self: self._text("cwd"))
    module = property(lambda self: self._text("module"))
    temp = property(lambda self: self._text("temp"))
    aoff = property(lambda self: self._number("aoff"))
    afn = property(lambda self: self._text("afn"))
    archive_error = property(lambda self: self._number("archive_error"))
    exit = property(lambda self: self._number("exit"))
    exited = property(lambda self: self._number("exited"))
    complete = property(lambda self: self.fields.get("end") == "1")

    @property
    def archive(self):
        return bytes.fromhex(self.fields["archive"]) if "archive" in self.fields else None

    @property
    def hold(self):
        return None if "hold" not in self.fields else self.fields["hold"] == "1"

    @property
    def gate(self):
        """probe:gate asked: True when the gate opened within the pause."""
        return None if "gate" not in self.fields else self.fields["gate"] == "1"

    @property
    def work_folder(self):
        """The Windows folder that held the running engine."""
        return self.module.rsplit("\\", 1)[0]


def parse_records(text, path=""):
    records, fields = [], None
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if not sep:
            continue
        if key == "probe":
            fields = {}
            records.append(ProbeRecord(fields, path))
        elif fields is not None:
            fields[key] = value
    return records


def read_records(directory):
    """Every record written into a probe directory, in file-name order."""
    records = []
    names = os.listdir(directory) if os.path.isdir(directory) else ()
    for name in sorted(n for n in names if n.endswith(".rec")):
        path = os.path.join(directory, name)
        with open(path, encoding="ascii", errors="replace") as f:
            records.extend(parse_records(f.read(), path))
    return records


# ---------------------------------------------------------------- expectations


def expected_params(tail, layout, launcher_windows_path, sid=None):
    """The engine's parameters as the launcher must build them, from the builder's
    layout: tail, a blank only behind a non-empty tail, the bare archive offset, then
    the quoted path, compression type, total size and (optional) SID arguments."""
    text = tail + " " if tail else ""
    text += f"__ZUAOFF:{layout.aoff}"
    text += f' "__ZUAFN:{launcher_windows_path}"'
    text += f' "__ZUCT:{layout.ctype_value}"'
    text += f' "__ZUTSS:{layout.total_value}"'
    if sid is not None:
        text += f' "__ZUSID:{sid}"'
    return text


def quote_args(args):
    """A command-line tail from an argument list, quoted the way the C runtime parses it."""
    return subprocess.list2cmdline(list(args))


# ---------------------------------------------------------------- processes


def _processes():
    """(unix pid, state, session, command line) of every process; Wine shows a Windows
    process's command line (quotes removed) as its Unix one."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(ANSI, errors="replace")
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        yield int(entry), fields[0], int(fields[3]), cmdline


def _is_wine_service(cmdline):
    # Wine's own server, services and desktop, which a run may happen to start.
    return "wineserver" in cmdline or "\\windows\\system32\\" in cmdline.lower()


def _session_members(session_id):
    """Unix pids in a session: a run's wine-run, rawrun and launcher."""
    return [pid for pid, state, session, cmdline in _processes()
            if session == session_id and state != "Z" and not _is_wine_service(cmdline)]


def processes_mentioning(text):
    """Unix pids of live processes whose command line holds text (case ignored): an
    engine, which the Windows shell starts in a session of its own, shows the
    launcher's path in its __ZUAFN argument."""
    needle = text.lower()
    return [pid for pid, state, _, cmdline in _processes()
            if state != "Z" and needle in cmdline.lower() and not _is_wine_service(cmdline)]


def kill_processes(pids):
    for pid in pids:
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)


def _kill_session(session_id):
    kill_processes(_session_members(session_id))


def _hex(value):
    return (value if isinstance(value, bytes) else value.encode(ANSI)).hex()


@dataclasses.dataclass
class RunResult:
    exit_code: object            # the launcher's 32-bit exit code, None when it did not end
    stdout: str
    stderr: str
    records: list
    timed_out: bool
    command_line: object         # the exact Windows command line passed (str or bytes)
    probe_dir: str
    boxes_seen: list             # captions of watched windows that appeared
    session: int                 # Unix session of the run's processes
    wrapper_status: int
    exe_windows: str             # the launcher's Windows path, found in its engine's command line
    own_probe_dir: bool = False  # probe_dir was made by the harness
    start_error: object = None   # rawrun's CreateProcess error when the launcher never started

    def remove_own_probe_dir(self):
        """Removes a harness-made probe folder once no engine of the run can still write."""
        if self.own_probe_dir and not self.leftover_pids():
            remove_tree(self.probe_dir)

    def __iter__(self):
        return iter((self.exit_code, self.stdout, self.stderr, self.records))

    @property
    def record(self):
        """The run's one probe record; fails unless there is exactly one."""
        if len(self.records) != 1:
            raise AssertionError(f"expected one probe record, got {len(self.records)}: {self.describe()}")
        return self.records[0]

    def leftover_pids(self):
        """Unix pids of the run's processes still alive (an engine that outlived the launcher)."""
        return sorted(set(_session_members(self.session)) | set(processes_mentioning(self.exe_windows)))

    def wait_for_engines(self, timeout=30):
        """Waits for engines that outlived the launcher (no wait), bounded; kills what
        is left after the bound. Returns and stores the re-read records."""
        deadline = time.monotonic() + timeout
        while self.leftover_pids() and time.monotonic() < deadline:
            time.sleep(POLL)
        kill_processes(self.leftover_pids())
        if os.path.isdir(self.probe_dir):
            self.records = read_records(self.probe_dir)
        self.remove_own_probe_dir()
        return self.records

    def describe(self):
        return (f"exit={self.exit_code} timed_out={self.timed_out} start_error={self.start_error} "
                f"wrapper={self.wrapper_status} "
                f"boxes={self.boxes_seen} stdout={self.stdout!r} stderr={self.stderr[-2000:]!r}")


class _BoxWatcher(threading.Thread):
    """Polls the display for windows whose names match, while a run lasts; can close them."""

    def __init__(self, patterns, display, dismiss, desktop):
        super().__init__(daemon=True)
        self.patterns, self.display, self.dismiss = list(patterns), display, dismiss
        self.desktop = desktop
        self.seen = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            for pattern in self.patterns:
                for window, name in find_windows(pattern, self.display):
                    if name not in self.seen:
                        self.seen.append(name)
                    if self.dismiss:
                        press_ok(window, name, self.display, desktop=self.desktop)
            self.stop.wait(POLL)


def _keeper_files():
    state = _ensure(WINEPREFIX + ".session")
    return os.path.join(state, "box-desktop"), os.path.join(state, "box-desktop.pid")


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def box_desktop():
    """The session's desktop for runs on the display: made by a keeper (a probe engine
    in a process group of its own, recorded for scripts/wine-session stop) whose box
    must appear on the display before the desktop is used; the keeper then sleeps. A
    desktop whose box never came is given up for a new one."""
    name_file, pid_file = _keeper_files()
    with contextlib.suppress(OSError, ValueError):
        with open(pid_file) as f:
            pid = int(f.read())
        with open(name_file) as f:
            name = f.read().strip()
        if name and _alive(pid):
            return name
    display = session_display()
    if not display:
        raise AssertionError("no Xvfb display for this session (<prefix>.session/display)")
    keeper_exe = os.path.join(os.path.dirname(pid_file), "box-desktop-keeper.exe")
    shutil.copyfile(PROBE_EXE, keeper_exe)
    command_line = (f'"{windows_path(keeper_exe)}" probe:box={KEEPER_CAPTION} '
                    f'probe:sleep={KEEPER_SECONDS * 1000}')
    env = dict(os.environ, ZU_DISPLAY=display, ZU_WINE_TIMEOUT=str(KEEPER_SECONDS))
    for attempt in range(KEEPER_TRIES):
        name = f"{BOX_DESKTOP}_{os.getpid()}_{attempt}"
        argv = [WINE_RUN, "--prefix", WINEPREFIX, RAWRUN_EXE, "--timeout", str(KEEPER_SECONDS * 1000),
                "--desktop", name, _hex(windows_path(keeper_exe)), _hex(command_line)]
        keeper = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        with open(pid_file, "w") as f:
            f.write(str(keeper.pid))
        found = None
        deadline = time.monotonic() + BOX_TIMEOUT * TIME_SCALE
        while not found and keeper.poll() is None and time.monotonic() < deadline:
            found = find_windows(exact(KEEPER_CAPTION), display)
            time.sleep(POLL)
        if found and press_ok(found[0][0], KEEPER_CAPTION, display, desktop=name):
            with open(name_file, "w") as f:
                f.write(name)
            return name
        # Said, so that a slow or failed desktop shows in the test's output.
        if found:
            why = "OK on the keeper's box did not take"
        elif keeper.poll() is None:
            why = f"no keeper box within {BOX_TIMEOUT * TIME_SCALE:.0f} s"
        else:
            why = f"the keeper ended with status {keeper.returncode} before its box showed"
        print(f"\n[harness] box desktop {name}: {why}; trying a new one", file=sys.stderr, flush=True)
        with contextlib.suppress(OSError):
            os.killpg(keeper.pid, signal.SIGKILL)
        keeper.wait()
    raise AssertionError(f"no desktop showed a box in {KEEPER_TRIES} tries")


class BackgroundRun:
    """A launcher run started through wine-run and rawrun, not yet waited for."""

    def __init__(self, exe, args=(), *, tail=None, command_line=None, env=None, temp=None,
                 cwd=None, timeout=DEFAULT_TIMEOUT, display=False, watch=(), dismiss=False,
                 probe_dir=None, unset_env=()):
        if command_line is None:
            if tail is None:
                tail = quote_args(args)
            command_line = f'"{windows_path(exe)}"' + (" " + tail if tail else "")
        self.command_line = command_line
        self.exe_windows = windows_path(exe)
        self.desktop = box_desktop() if (display or watch) else None
        self.timeout = timeout
        # A probe folder made here is removed once no engine of the run is left.
        self.own_probe_dir = probe_dir is None
        self.probe_dir = probe_dir or tempfile.mkdtemp(prefix="probe-", dir=_ensure(WORK_ROOT))
        windows_env = {"ZU_PROBE_OUT": windows_path(self.probe_dir)}
        if temp is not None:
            windows_env["TMP"] = windows_env["TEMP"] = windows_path(temp)
        windows_env.update(env or {})

        argv = [WINE_RUN, "--prefix", WINEPREFIX, RAWRUN_EXE, "--timeout", str(int(timeout * 1000))]
        for name, value in windows_env.items():
            argv += ["--env", f"{name}={_hex(value)}"]
        for name in unset_env:
            argv += ["--unset", name]
        if cwd is not None:
            argv += ["--cwd", _hex(windows_path(cwd))]
        if display or watch:
            argv += ["--desktop", self.desktop]
        argv += [_hex(windows_path(exe)), _hex(command_line)]

        unix_env = dict(os.environ)
        unix_env["ZU_WINE_TIMEOUT"] = str(int(timeout) + 20)
        self.display = session_display() if (display or watch) else None
        if display or watch:
            if not self.display:
                raise AssertionError("no Xvfb display for this session (<prefix>.session/display)")
            unix_env["ZU_DISPLAY"] = self.display
        else:
            unix_env.pop("ZU_DISPLAY", None)
        self._argv, self._unix_env = argv, unix_env
        self._restarted = False
        self._start()
        self.watcher = None
        if watch:
            self.watcher = _BoxWatcher(watch, self.display, dismiss, self.desktop)
            self.watcher.start()

    def _start(self):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        # A session of its own: every Windows process of the run lives in it, so that
        # what a run leaves behind can be found and ended.
        self.process = subprocess.Popen(self._argv, stdout=self._out, stderr=self._err,
                                        env=self._unix_env, start_new_session=True)

    def _restart_if_rawrun_never_ran(self, status):
        """Wine has been seen (under load, once in a CI run) to end a start with status 1
        and nothing printed before rawrun's first line: rawrun never ran, so the launcher
        was never started, and one more start can hide nothing of it. A wrapper that ran
        out of time or was killed is not started again."""
        if self._restarted or self._out.closed or status in (124, 137) or status < 0:
            return False
        self._out.seek(0)
        if self._out.read():
            return False
        self._err.seek(0)
        err = self._err.read().decode(errors="replace")
        self._out.close()
        self._err.close()
        self._restarted = True
        _kill_session(self.process.pid)
        print(f"\n[harness] Wine ended the start of rawrun for {self.exe_windows} before rawrun ran "
              f"(status {status}, stderr {err[-2000:]!r}); started it once more",
              file=sys.stderr, flush=True)
        self._start()
        return True

    def running(self):
        status = self.process.poll()
        return status is None or self._restart_if_rawrun_never_ran(status)

    def wait(self):
        """Waits (bounded) for the launcher and returns its RunResult."""
        while True:
            try:
                status = self.process.wait(timeout=self.timeout + 40)
            except subprocess.TimeoutExpired:
                _kill_session(self.process.pid)
                status = self.process.wait()
                break
            if not self._restart_if_rawrun_never_ran(status):
                break
        if self.watcher:
            self.watcher.stop.set()
            self.watcher.join()
        self._out.seek(0)
        self._err.seek(0)
        stdout = self._out.read().decode(errors="replace")
        stderr = self._err.read().decode(errors="replace")
        self._out.close()
        self._err.close()
        values = dict(line.split("=", 1) for line in stdout.splitlines() if "=" in line)
        start_error = int(values["error"]) if "error" in values else None
        # A launcher that was never started did not run out of time.
        timed_out = "timeout" in values or ("exit" not in values and start_error is None)
        if "exit" not in values:
            _kill_session(self.process.pid)
            # An engine, outside the session, carries the launcher's path; a launcher that
            # was never started has none, and the path may be other runs' too.
            if "rawrun" in values:
                kill_processes(processes_mentioning(self.exe_windows))
        if "start_retry" in values:
            print(f"\n[harness] Wine ended the start of {self.exe_windows} before the program ran "
                  f"(CreateProcess error {values['start_retry']}); rawrun started it once more",
                  file=sys.stderr, flush=True)
        result = RunResult(
            exit_code=int(values["exit"]) if "exit" in values else None,
            stdout=stdout, stderr=stderr, records=read_records(self.probe_dir),
            timed_out=timed_out, command_line=self.command_line, probe_dir=self.probe_dir,
            boxes_seen=list(self.watcher.seen) if self.watcher else [],
            session=self.process.pid, wrapper_status=status, exe_windows=self.exe_windows,
            own_probe_dir=self.own_probe_dir, start_error=start_error)
        result.remove_own_probe_dir()
        return result

    def kill(self):
        _kill_session(self.process.pid)
        kill_processes(processes_mentioning(self.exe_windows))
        with contextlib.suppress(OSError):
            os.killpg(self.process.pid, signal.SIGKILL)


def start_setup(exe, args=(), **options):
    """Starts a launcher run in the background (options as run_setup)."""
    return BackgroundRun(exe, args, **options)


def run_setup(exe, args=(), **options):
    """Runs a setup file under Wine and waits for the launcher.

    exe           Unix path of the setup file (its Windows path is derived)
    args          list of arguments, quoted into the tail as the C runtime parses them
    tail          the raw tail instead of args, passed byte for byte (str or bytes)
    command_line  the whole raw command line instead (program name included)
    env           {name: value} set in the launcher's Windows environment
    unset_env     names removed from it
    temp          a folder (Unix or Windows path) made the launcher's TMP and TEMP
    cwd           the launcher's current directory
    timeout       seconds; the launcher is terminated after that (exit_code None)
    display       run on the session's Xvfb display, on the session's box desktop
                  (message boxes then wait for OK)
    watch         caption regexes (xdotool, anchored as given) to look for during the run;
                  implies display; dismiss=True also presses OK on them
    Returns a RunResult: unpacks as (exit_code, stdout, stderr, records).
    """
    return BackgroundRun(exe, args, **options).wait()


def run_setup_no_box(exe, args=(), **options):
    """run_setup on the display, watching for the "Launcher Error" box (and any
    captions in watch); a box that appears is closed and listed in boxes_seen."""
    watch = list(options.pop("watch", ())) + [exact(LAUNCHER_ERROR)]
    return run_setup(exe, args, watch=watch, dismiss=True, **options)


# ---------------------------------------------------------------- message boxes


def exact(caption):
    """An xdotool name pattern that matches this caption only."""
    return "^" + re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", caption) + "$"


def _xdotool(args, display, timeout=10):
    env = dict(os.environ, DISPLAY=display)
    try:
        p = subprocess.run(["xdotool"] + args, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return 1, ""
    return p.returncode, p.stdout


def find_windows(pattern, display=None):
    """[(window id, name)] of visible windows whose names match the regex."""
    display = display or session_display()
    code, out = _xdotool(["search", "--onlyvisible", "--name", pattern], display)
    found = []
    for window in out.split() if code == 0 else ():
        code, name = _xdotool(["getwindowname", window], display)
        if code == 0:
            found.append((window, name.rstrip("\n")))
    return found


def wait_for_window(pattern, timeout=BOX_TIMEOUT, display=None, while_running=None):
    """The first (window id, name) matching pattern within timeout, or None; gives up
    early when while_running (a BackgroundRun) has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = find_windows(pattern, display)
        if found:
            return found[0]
        if while_running is not None and not while_running.running():
            return None
        time.sleep(POLL)
    return None


@dataclasses.dataclass
class BoxText:
    found: int
    window_class: str
    statics: list      # every Static child's text, in order (the icon's is empty)
    buttons: list

    @property
    def text(self):
        """The box's message: its non-empty Static texts, joined by newlines."""
        return "\n".join(s for s in self.statics if s)


def _run_boxtext(caption, display, press, desktop):
    argv = [WINE_RUN, "--prefix", WINEPREFIX, BOXTEXT_EXE, "--desktop", desktop]
    argv += (["--ok"] if press else []) + [_hex(caption)]
    env = dict(os.environ, ZU_DISPLAY=display, ZU_WINE_TIMEOUT="30")
    try:
        p = subprocess.run(argv, env=env, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout.decode(errors="replace")


def read_box(caption, display, desktop):
    """The texts of the visible top-level window with exactly this caption on this
    desktop (BoxText; found == 0 when there is none)."""
    display = display or session_display()
    out = _run_boxtext(caption, display, press=False, desktop=desktop) or ""
    statics, buttons, found, window_class = [], [], 0, ""
    for line in out.splitlines():
        key, _, value = line.partition("=")
        if key == "found":
            found = int(value)
        elif key == "class":
            window_class = _hex_text(value)
        elif key == "static":
            statics.append(_hex_text(value))
        elif key == "button":
            buttons.append(_hex_text(value))
    return BoxText(found, window_class, statics, buttons)


def _window_gone(window, caption, display):
    return _xdotool(["getwindowname", window], display)[0] != 0 or not find_windows(exact(caption), display)


def _wait_gone(window, caption, display, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if _window_gone(window, caption, display):
            return True
        time.sleep(POLL)
    return False


def press_ok(window, caption, display, desktop, timeout=10):
    """Presses Return on the box and waits (bounded) until it is gone; if it stays,
    sends it IDOK through boxtext. True when the box went away."""
    display = display or session_display()
    _xdotool(["windowfocus", "--sync", window], display)
    _xdotool(["key", "--window", window, "Return"], display)
    if _wait_gone(window, caption, display, timeout / 2):
        return True
    _run_boxtext(caption, display, press=True, desktop=desktop)
    return _wait_gone(window, caption, display, timeout / 2)


@dataclasses.dataclass
class BoxSession:
    run: BackgroundRun
    window: object = None
    caption: object = None    # the exact caption of the box that appeared, or None
    box: object = None        # its BoxText
    result: object = None     # the RunResult, once the with block has ended

    @property
    def text(self):
        return self.box.text if self.box else None


@contextlib.contextmanager
def open_box(exe, args=(), *, caption=LAUNCHER_ERROR, pattern=None, box_timeout=BOX_TIMEOUT, **options):
    """Starts the setup on the display and waits for a box: captioned exactly
    `caption`, or whose caption matches the regex `pattern` (the debug box's caption
    is the engine's path). Yields a BoxSession with the box's text read while the box
    is still open; on leaving the block presses OK, waits for the launcher and puts the
    RunResult in .result. .caption is None when no box came (the run ended first or
    box_timeout passed)."""
    run = BackgroundRun(exe, args, display=True, **options)
    session = BoxSession(run)
    try:
        found = wait_for_window(pattern or exact(caption), box_timeout, run.display, while_running=run)
        if found:
            session.window, session.caption = found
            session.box = read_box(session.caption, run.display, run.desktop)
        yield session
    finally:
        if session.caption:
            press_ok(session.window, session.caption, run.display, desktop=run.desktop)
        elif run.running():
            run.kill()
        session.result = run.wait()


def run_with_box(exe, args=(), **options):
    """open_box in one call: returns the BoxSession with .box, .text and .result."""
    with open_box(exe, args, **options) as session:
        pass
    return session


# ---------------------------------------------------------------- drives


def _ensure(path):
    os.makedirs(path, exist_ok=True)
    return path


def _dosdevice(letter):
    return os.path.join(WINEPREFIX, "dosdevices", letter.lower() + ":")


@dataclasses.dataclass
class Drive:
    letter: str   # "Q"
    root: str     # "Q:\\"
    unix: str     # the mount point

    def free_bytes(self):
        st = os.statvfs(self.unix)
        return st.f_bavail * st.f_frsize


# tmpfs drives take letters from the front of this range, unmapped letters from the
# back, so that a letter once mapped in a session is never asked for as unmapped.
# (M: stays out: tests use it as the drive that is never mapped.)
_DRIVE_LETTERS = "qrstuvwxy"


@contextlib.contextmanager
def tmpfs_drive(size, letter=None):
    """A real disk of `size` bytes (tmpfs, rounded up to whole pages) linked as a Wine
    drive letter; unmounted and unlinked afterwards. Needs root."""
    mount = tempfile.mkdtemp(prefix="drive-", dir=_ensure(os.path.join(BUILD_DIR, "e2e-mnt")))
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={int(size)}", "tmpfs", mount],
                   check=True, timeout=30)
    link = None
    try:
        for candidate in [letter] if letter else _DRIVE_LETTERS:
            try:
                os.symlink(mount, _dosdevice(candidate))
                link = _dosdevice(candidate)
                break
            except FileExistsError:
                continue
        if not link:
            raise AssertionError(f"no free drive letter for a test drive ({letter or _DRIVE_LETTERS})")
        up = os.path.basename(link)[0].upper()
        yield Drive(up, up + ":\\", mount)
    finally:
        if link:
            with contextlib.suppress(OSError):
                os.unlink(link)
        if subprocess.run(["umount", mount], timeout=30).returncode != 0:
            subprocess.run(["umount", "-l", mount], timeout=30)
        with contextlib.suppress(OSError):
            os.rmdir(mount)


def unmapped_letter():
    """A drive letter that no drive of the prefix uses (and tmpfs_drive does not hand out first)."""
    for letter in reversed(_DRIVE_LETTERS):
        if not os.path.lexists(_dosdevice(letter)):
            return letter.upper()
    raise AssertionError("every test drive letter is mapped")


# ---------------------------------------------------------------- test case


def remove_tree(path):
    """Removes a test's folder, also after Wine left it read-only."""
    def make_writable(function, failed, _):
        os.chmod(failed, 0o700)
        function(failed)
    if os.path.lexists(path):
        shutil.rmtree(path, onerror=make_writable)


class ProbeGate:
    """A file that probe engines started with its token (probe:gate) wait for: they stay
    running until the test opens it, or until their probe:sleep runs out, which their
    record then tells (gate=0)."""

    def __init__(self, directory):
        self.path = os.path.join(tempfile.mkdtemp(prefix="gate-", dir=directory), "open")
        self.token = "probe:gate=" + windows_path(self.path)
        if re.search(r'[\s"]', self.token):
            raise AssertionError(f"the probe reads a gate path only up to a blank: {self.token}")

    def open(self):
        with open(self.path, "wb"):
            pass


class E2ETestCase(unittest.TestCase):
    """Base for end-to-end tests: a work folder per test (self.work) with its own TEMP
    (self.temp), which run_setup uses unless told otherwise; both removed afterwards."""

    ARCHIVE = b"sample archive: the probe reads these bytes back\n" * 4
    NEEDS_SETUP = True   # False for tests of the harness alone

    @classmethod
    def setUpClass(cls):
        missing = check_environment(cls.NEEDS_SETUP)
        if missing:
            raise AssertionError("end-to-end environment incomplete: " + ", ".join(missing))

    def setUp(self):
        name = self.id().rsplit(".", 1)[-1][:40]
        digest = hashlib.sha1(self.id().encode()).hexdigest()[:6]
        self.work = os.path.join(_ensure(WORK_ROOT), f"{name}-{digest}")
        remove_tree(self.work)
        os.makedirs(self.work)
        self.addCleanup(remove_tree, self.work)
        # Runs first: nothing the test started may outlive it.
        self.addCleanup(lambda: kill_processes(processes_mentioning(windows_path(self.work))))
        self.temp = _ensure(os.path.join(self.work, "temp"))

    def new_gate(self):
        """A shut ProbeGate, opened at the latest when the test ends."""
        gate = ProbeGate(self.work)
        self.addCleanup(gate.open)
        return gate

    def make_setup(self, name="setup.exe", *, launcher=SETUP_EXE, engine=PROBE_EXE, archive=None,
                   directory=None, **options):
        """Writes launcher + payload to <directory or self.work>/<name>; returns (path, Built)."""
        path = os.path.join(_ensure(directory or self.work), name)
        built = payload_builder.write_payload(path, launcher, engine,
                                              self.ARCHIVE if archive is None else archive, **options)
        return path, built

    def run_setup(self, exe, args=(), **options):
        """run_setup with TMP/TEMP at self.temp unless `temp` is given (temp=None: Wine's own)."""
        options.setdefault("temp", self.temp)
        options.setdefault("probe_dir", self.new_probe_dir())
        result = run_setup(exe, args, **options)
        self.addCleanup(result.wait_for_engines, 10)
        return result

    def runner_setup(self, name="runner-setup.exe"):
        """The step runner with a payload behind its image (made once per test), so that
        its whole run (step `all`), which opens the runner's own file, finds one."""
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            self.make_setup(name, launcher=STEP_RUNNER_EXE, indicator=1)
        return path

    def new_probe_dir(self):
        """A fresh folder for one run's probe records, inside self.work."""
        return tempfile.mkdtemp(prefix="probe-", dir=self.work)

    def assertEngineParams(self, record, tail, built, exe, msg=None):
        """The engine received exactly tail + the keywords of this payload (SID optional)."""
        expected = expected_params(tail, built.layout, windows_path(exe))
        self.assertEqual(record.params_without_sid, expected, msg)
        if record.sid is not None:
            self.assertRegex(record.sid, r"^S-1-\d+(-\d+)*$")

    def assertNoWorkFolders(self, parent=None):
        self.assertEqual(work_folders(parent or self.temp), [])


# ---------------------------------------------------------------- step_runner
# The launcher's steps one at a time on a real object (tests/win/step_runner.cpp).

STEP_RUNNER_EXE = os.environ.get("ZU_STEP_RUNNER_EXE") or os.path.join(
    BUILD_DIR, "tests", "win", "step_runner.exe")
STEP_TIMEOUT = 60          # seconds one step_runner run may take


def _steps_command(runner, args, timeout, env):
    full_env = dict(os.environ, ZU_WINE_TIMEOUT=str(timeout), **(env or {}))
    full_env.pop("ZU_DISPLAY", None)
    return [WINE_RUN, "--prefix", WINEPREFIX, runner or STEP_RUNNER_EXE, *args], full_env


def run_steps(*args, cwd=None, timeout=STEP_TIMEOUT, env=None, runner=None):
    """Runs step_runner under Wine, bounded; returns its key=value lines as a dict.
    env: extra variables for the runner (and the engine it may start); runner: a copy
    of the step runner to run instead (one with a payload behind it, for step `all`)."""
    argv, full_env = _steps_command(runner, args, timeout, env)
    p = subprocess.run(argv, cwd=cwd, env=full_env, capture_output=True, timeout=timeout + 30,
                       start_new_session=True)
    return parse_state(p.stdout, p.stderr, args)


def start_steps(*args, cwd=None, timeout=STEP_TIMEOUT, env=None, runner=None):
    """step_runner in the background (options as run_steps); finish_steps() collects
    its state."""
    argv, full_env = _steps_command(runner, args, timeout, env)
    p = subprocess.Popen(argv, cwd=cwd, env=full_env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True)
    p.zu_args = args
    return p


def finish_steps(p, timeout=STEP_TIMEOUT + 30):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    return parse_state(out, err, p.zu_args)


# What Wine itself prints when it could not start a program at all (its loader, or its
# connection to the server). A crash of the program reads "wine: Unhandled ...", and is
# the program's own fault.
_WINE_START_FAILURE = re.compile(rb"^(?:wine: (?!Unhandled)|wine client error|wineserver: )", re.M)


def wine_could_not_start(err):
    return _WINE_START_FAILURE.search(err) is not None


def stop_steps(p):
    """Ends a background step runner with everything it started in its session (the
    wrapper alone would leave Wine's process holding the pipes); returns (out, err)."""
    _kill_session(p.pid)
    try:
        return p.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        return p.communicate()


def parse_state(out, err, args):
    text = out.decode(ANSI, errors="replace")
    state = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    if "result" not in state:
        raise AssertionError(f"step_runner {args} gave no state: {text!r} {err[-2000:]!r}")
    # A blocked call whose gate was never opened went on without the order the test
    # set up: whatever it did after that proves nothing.
    if state.get("gate_timeouts"):
        raise AssertionError(f"step_runner {args}: gate never opened for {state['gate_timeouts']}: {text!r}")
    state["result"] = int(state["result"])
    return state

# ctest: RESOURCE_LOCK c_temp drives
"""The working folder under Wine, on real folders and drives: the numbered name and
the leftovers of earlier runs, the "c:\\temp" fallback, the free-space test, the
current directory, the guard between launchers, and what a whole run leaves behind.

Most cases run the working-folder step alone through step_runner (tests/win), which
prints the object's state; faults that no real machine gives on demand (a folder that
cannot be entered, a disk of an exact size) come from its platform fakes. This file
changes "c:\\temp" of the prefix (saved and put back around each case) and maps Q:
as a small tmpfs drive; M: must stay unmapped.
"""
import contextlib
import os
import select
import subprocess
import time
import unittest

import harness
from harness import finish_steps, run_steps, start_steps

HOLDFILE_EXE = os.environ.get("ZU_HOLDFILE_EXE") or os.path.join(
    harness.BUILD_DIR, "tests", "fixtures", "holdfile.exe")

HOLD_TIMEOUT = 30          # seconds a holder may take to say that it holds
STEM = harness.WORK_FOLDER_PREFIX
ENGINE = harness.ENGINE_FILE_NAME
FALLBACK = "c:\\temp"
GUARD_NAME = harness.FOLDER_GUARD_NAME
MSG_NO_FOLDER = "Could not determine a temp directory name.  Try running setup.exe /T:<Path>"
MSG_NO_SPACE = "You must have at least 2MB of free space on your TEMP drive!"
WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT = 0, 0x80, 0x102
TINY_DRIVE = "Q"           # the small real disk
MISSING_DRIVE = "M"        # never mapped
# Longest parent (with its backslash) whose engine path "<parent>_zu_kp_temp_0\zusetup.exe"
# still fits 259 characters.
LONGEST_PARENT = 259 - len(STEM + "0\\" + ENGINE)


def setcwd_calls(state):
    return int(state.get("calls_setcwd", 0))


def chain_levels(path):
    """How many folders the chain walk tries for a drive-letter path (every backslash
    but the root's, the appended one counted)."""
    full = path if path.endswith("\\") else path + "\\"
    return full.count("\\") - (1 if len(full) > 2 and full[2] == "\\" else 0)


# ---------------------------------------------------------------- holders


class Holder:
    """holdfile.exe in the background: holds a file open without delete sharing, or
    owns the folder guard, until release()."""

    def __init__(self, *args):
        env = dict(os.environ, ZU_WINE_TIMEOUT="120")
        env.pop("ZU_DISPLAY", None)
        self.process = subprocess.Popen(
            [harness.WINE_RUN, "--prefix", harness.WINEPREFIX, HOLDFILE_EXE, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        ready, _, _ = select.select([self.process.stdout], [], [], HOLD_TIMEOUT)
        line = self.process.stdout.readline() if ready else b""
        if line.strip() != b"held":
            self.release()
            raise AssertionError(f"holdfile {args} did not take hold: {line!r}")

    def release(self):
        with contextlib.suppress(OSError):
            self.process.stdin.close()
        try:
            self.process.wait(timeout=HOLD_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


# ---------------------------------------------------------------- disk helpers


def make_tree(root, layout):
    """layout: {relative path: bytes for a file, None for a folder}."""
    for rel, content in layout.items():
        path = os.path.join(root, rel)
        if content is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)


def tree(root):
    """{relative path: bytes or None} of everything under root."""
    found = {}
    for here, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(here, d), root)] = None
        for name in files:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def deep_folder(base, length):
    """A Unix folder under base whose Windows path has exactly `length` characters."""
    win = harness.windows_path(base)
    path = base
    remaining = length - len(win)
    if remaining < 2:
        raise AssertionError(f"{win} is already longer than {length}")
    while remaining > 0:
        # Each level adds a backslash and its name; names stay well under 255.
        name_length = min(remaining - 1, 120)
        if remaining - 1 - name_length == 1:
            name_length -= 1           # never leave a level of one backslash alone
        path = os.path.join(path, "d" * name_length)
        remaining -= name_length + 1
    os.makedirs(path, exist_ok=True)
    assert len(harness.windows_path(path)) == length, harness.windows_path(path)
    return path


def drive_mapped(letter):
    return os.path.lexists(os.path.join(harness.WINEPREFIX, "dosdevices", letter.lower() + ":"))


def c_temp_unix():
    return os.path.join(harness.WINEPREFIX, "drive_c", "temp")


@contextlib.contextmanager
def c_temp_as(layout):
    """"c:\\temp" of the prefix made absent (layout None) or present with the layout;
    what stood there before is put aside and brought back afterwards."""
    real = c_temp_unix()
    saved = real + f".saved-{os.getpid()}"
    if os.path.lexists(real):
        os.rename(real, saved)
    try:
        if layout is not None:
            os.makedirs(real)
            make_tree(real, layout)
        yield real
    finally:
        harness.remove_tree(real)
        if os.path.lexists(saved):
            os.rename(saved, real)


# ---------------------------------------------------------------- base


class StepCase(harness.E2ETestCase):
    """A parent folder per test, a current directory that is not the parent, and the
    paths the launcher must give for them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        missing = [p for p in (harness.STEP_RUNNER_EXE, HOLDFILE_EXE) if not os.path.exists(p)]
        if missing:
            raise AssertionError("missing test programs: " + ", ".join(missing))

    def setUp(self):
        super().setUp()
        self.parent = os.path.join(self.work, "parent")
        os.makedirs(self.parent)
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.win_parent = harness.windows_path(self.parent) + "\\"
        self.win_home = harness.windows_path(self.home)

    def steps(self, *args, **options):
        options.setdefault("cwd", self.home)
        return run_steps(*args, **options)

    def prepare(self, *args, **options):
        """The working-folder step with the temporary path at self.parent unless given."""
        if not any(a.startswith("--tmp=") for a in args):
            args = ("--tmp=" + self.win_parent,) + args
        return self.steps(*args, "prepare", **options)

    def assertPaths(self, state, folder):
        """Both paths name `folder` (a Windows path without its trailing backslash)."""
        self.assertEqual(state["temp_folder"], folder + "\\")
        self.assertEqual(state["engine_path"], folder + "\\" + ENGINE)

    def assertNumbered(self, state, parent, n):
        self.assertPaths(state, parent + STEM + str(n))

    def assertResult(self, state, code):
        self.assertEqual(state["result"], code, state)
        expected = {0: "", 56: MSG_NO_FOLDER, 57: MSG_NO_SPACE}[code]
        self.assertEqual(state["error"], expected)

    def assertCwdRestored(self, state):
        self.assertEqual(state["cwd_before"], self.win_home)
        self.assertEqual(state["cwd_after"], self.win_home)


# ---------------------------------------------------------------- cases


class FreshParentTest(StepCase):

    def test_parent_without_leftovers_takes_number_zero(self):
        other = os.path.join(self.work, "other")
        os.makedirs(other)
        win_other = harness.windows_path(other)
        cases = [
            ("temporary path with its backslash", ["--tmp=" + self.win_parent]),
            ("temporary path without a backslash", ["--tmp=" + self.win_parent[:-1]]),
            ("/T: folder", ["--temp-root=" + self.win_parent[:-1], "--tmp=" + win_other + "\\"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                harness.remove_tree(os.path.join(self.parent, STEM + "0"))
                make_tree(self.parent, {"user.txt": b"the user's own file"})
                state = self.prepare(*args)
                self.assertResult(state, 0)
                self.assertNumbered(state, self.win_parent, 0)
                self.assertEqual(tree(self.parent), {"user.txt": b"the user's own file", STEM + "0": None})
                self.assertEqual(os.listdir(other), [])
                self.assertCwdRestored(state)
                self.assertEqual(state["guard_held"], "1")

    def test_current_directory_is_restored_for_every_result(self):
        # A /T: chain that exists is entered folder by folder, so the directory has
        # really moved when the step's own entries fail.
        chain = os.path.join(self.work, "t1", "t2")
        os.makedirs(chain)
        win_chain = harness.windows_path(chain)
        levels = chain_levels(win_chain)
        first_entry, second_entry = levels + 1, levels + 2
        cases = [
            ("0", [], 0),
            ("0 after the /T: chain was entered", ["--temp-root=" + win_chain], 0),
            ("56", ["--temp-root=" + win_chain, f"--fail=setcwd@{first_entry}-{second_entry}"], 56),
            ("57", ["--temp-root=" + win_chain, "--disk=1,1,1999999"], 57),
            ("57 over 56", ["--temp-root=" + win_chain, f"--fail=setcwd@{first_entry}-{second_entry}",
                            "--disk=1,1,0"], 57),
        ]
        for name, args, code in cases:
            with self.subTest(name), c_temp_as(None):
                state = self.prepare(*args)
                self.assertResult(state, code)
                self.assertCwdRestored(state)
                chain_calls = levels if args else 0
                # The entries and the one restore.
                self.assertEqual(setcwd_calls(state), chain_calls + 3)

    def test_directory_that_does_not_fit_is_not_restored(self):
        # GetCurrentDirectoryA reports more than 259 characters and fills nothing: the
        # step must not "restore" an unfilled buffer.
        state = self.prepare("--cwd-too-long")
        self.assertResult(state, 0)
        self.assertNumbered(state, self.win_parent, 0)
        self.assertEqual(state["cwd_after"], self.win_parent + STEM + "0")
        self.assertEqual(setcwd_calls(state), 2)


class LeftoversTest(StepCase):

    def test_leftovers_are_collected_up_to_the_free_number(self):
        old, user = b"engine of an earlier run", b"kept by the user"
        cases = [
            ("0 and 1 hold other files, 2 is free",
             {STEM + "0/" + ENGINE: old, STEM + "0/user.txt": user,
              STEM + "1/" + ENGINE: old, STEM + "1/sub/deep.txt": user},
             2, {STEM + "0/user.txt": user, STEM + "1/sub/deep.txt": user, STEM + "1/sub": None,
                 STEM + "0": None, STEM + "1": None, STEM + "2": None}),
            ("0 holds only an old engine file, 1 is left alone",
             {STEM + "0/" + ENGINE: old, STEM + "1/" + ENGINE: old, STEM + "1/user.txt": user},
             0, {STEM + "0": None, STEM + "1": None, STEM + "1/" + ENGINE: old, STEM + "1/user.txt": user}),
            ("empty folders of earlier fallbacks",
             {STEM + "0": None, STEM + "1": None},
             0, {STEM + "0": None, STEM + "1": None}),
            ("a file named like candidate 0",
             {STEM + "0": b"not a folder"},
             1, {STEM + "0": b"not a folder", STEM + "1": None}),
            ("ten names taken: the eleventh ends in _10",
             {**{f"{STEM}{n}/keep.txt": user for n in range(10)}, STEM + "010/keep.txt": user},
             10, {**{f"{STEM}{n}/keep.txt": user for n in range(10)},
                  **{f"{STEM}{n}": None for n in range(11)},
                  STEM + "010": None, STEM + "010/keep.txt": user}),
        ]
        for name, layout, number, after in cases:
            with self.subTest(name):
                harness.remove_tree(self.parent)
                os.makedirs(self.parent)
                make_tree(self.parent, {"readme.txt": user, STEM + "x/" + ENGINE: old, **layout})
                state = self.prepare()
                self.assertResult(state, 0)
                self.assertNumbered(state, self.win_parent, number)
                # Untouched: files of the parent, and a folder whose name has no number.
                expected = {"readme.txt": user, STEM + "x": None, STEM + "x/" + ENGINE: old, **after}
                self.assertEqual(tree(self.parent), expected)
                self.assertEqual(os.listdir(os.path.join(self.parent, STEM + str(number))), [])

    def test_engine_file_in_use_survives_and_its_number_is_passed_over(self):
        old = b"engine still running"
        cases = [
            ("1 free", {}, 1, {}),
            ("1 holds only an old engine", {STEM + "1/" + ENGINE: b"old"}, 1, {}),
            ("1 holds other files", {STEM + "1/user.txt": b"mine"}, 2, {STEM + "1/user.txt": b"mine",
                                                                        STEM + "1": None}),
        ]
        for name, layout, number, after in cases:
            with self.subTest(name):
                harness.remove_tree(self.parent)
                os.makedirs(self.parent)
                make_tree(self.parent, {STEM + "0/" + ENGINE: old, **layout})
                with Holder(self.win_parent + STEM + "0\\" + ENGINE):
                    state = self.prepare()
                self.assertResult(state, 0)
                self.assertNumbered(state, self.win_parent, number)
                expected = {STEM + "0": None, STEM + "0/" + ENGINE: old, STEM + str(number): None, **after}
                self.assertEqual(tree(self.parent), expected)


class FallbackTest(StepCase):
    """The numbered folder cannot be used: "c:\\temp" itself, made when missing; a
    "c:\\temp" of the user's stays as it was."""

    def test_fallback_folder(self):
        # One character more than the names leave room for.
        too_long = harness.windows_path(deep_folder(self.work, LONGEST_PARENT)) + "\\"
        self.assertFalse(drive_mapped(MISSING_DRIVE))
        numbered = os.path.join(self.parent, STEM + "0")
        cases = [
            # name, args, result, whether the numbered folder was made, setcwd calls
            ("numbered folder cannot be entered", ["--fail=setcwd@1"], 0, True, 3),
            ("both attempts fail", ["--fail=setcwd@1-2"], 56, True, 3),
            ("both fail, too little space", ["--fail=setcwd@1-2", "--disk=1,1,1999999"], 57, True, 3),
            ("both fail, space query fails", ["--fail=setcwd@1-2", "--fail=diskfree"], 57, True, 3),
            ("empty temporary path", ["--tmp="], 0, False, 2),
            ("temporary path leaves no room for the names", ["--tmp=" + too_long], 0, False, 2),
            ("temporary path on a missing drive", [f"--tmp={MISSING_DRIVE}:\\nowhere\\"], 0, False, 3),
        ]
        user_file = {"user.txt": b"the user's file in c:\\temp"}
        for name, args, code, made, calls in cases:
            for before in (None, {}, user_file):
                with self.subTest(name, c_temp_before=before), c_temp_as(before) as c_temp:
                    harness.remove_tree(numbered)
                    state = self.prepare(*args)
                    self.assertResult(state, code)
                    self.assertPaths(state, FALLBACK)
                    self.assertEqual(os.path.isdir(numbered), made)
                    self.assertEqual(setcwd_calls(state), calls)
                    self.assertCwdRestored(state)
                    # Made by this run only when it was missing; only then the run's own.
                    self.assertEqual(state["keep_temp_folder"], "0" if before is None else "1")
                    self.assertEqual(tree(c_temp), before or {})
                    self.assertEqual(os.listdir(harness.unix_path(too_long)), [])

    def test_longest_temporary_path_that_fits_is_used(self):
        longest = harness.windows_path(deep_folder(self.work, LONGEST_PARENT - 1)) + "\\"
        self.assertEqual(len(longest), LONGEST_PARENT)
        state = self.prepare("--tmp=" + longest)
        self.assertResult(state, 0)
        self.assertNumbered(state, longest, 0)
        self.assertEqual(len(state["engine_path"]), 259)


class FreeSpaceTest(StepCase):

    def test_small_real_drive_gives_57(self):
        self.assertFalse(drive_mapped(TINY_DRIVE))
        with harness.tmpfs_drive(1536 * 1024, TINY_DRIVE) as drive:
            self.assertLess(drive.free_bytes(), 2000000)
            cases = [
                ("/T: folder on it", ["--temp-root=" + drive.root + "sub"], drive.root + "sub\\"),
                ("temporary path on it", ["--tmp=" + drive.root], drive.root),
            ]
            for name, args, parent in cases:
                with self.subTest(name):
                    state = self.prepare(*args)
                    self.assertResult(state, 57)
                    # The folder was made and entered; only the space is missing.
                    self.assertNumbered(state, parent, 0)
                    self.assertTrue(os.path.isdir(harness.unix_path(parent + STEM + "0")))
                    self.assertCwdRestored(state)
                    harness.remove_tree(harness.unix_path(parent + STEM + "0"))

    def test_real_drive_between_threshold_and_2_mib_passes(self):
        # 501 pages: 2,052,096 bytes, more than 2,000,000 and less than 2 MiB.
        with harness.tmpfs_drive(501 * 4096, TINY_DRIVE) as drive:
            self.assertGreaterEqual(drive.free_bytes(), 2000000)
            self.assertLess(drive.free_bytes(), 2 * 1024 * 1024)
            state = self.prepare("--tmp=" + drive.root)
            self.assertResult(state, 0)
            self.assertNumbered(state, drive.root, 0)

    def test_threshold_through_the_platform_table(self):
        cases = [
            # sectors per cluster, bytes per sector, free clusters, result
            (1, 1, 2000000, 0),                 # exactly the threshold
            (1, 1, 1999999, 57),
            (2, 1, 999999, 57),                 # 1,999,998
            (1, 2, 1000000, 0),                 # 2,000,000 as a product
            (1, 1, 2097151, 0),                 # below 2 MiB, above 2,000,000
            (8, 512, 488, 57),                  # 1,998,848 in 4 KiB clusters
            (8, 512, 489, 0),                   # 2,002,944
            (1, 1, 0, 57),
            (8, 512, 1048576, 0),               # exactly 4 GiB: low 32 bits are 0
            (8, 512, 1048577, 0),               # 4 GiB + 4096: low 32 bits 4096
            (64, 512, 0xFFFFFFFF, 0),           # about 128 TiB
        ]
        for spc, bps, free, code in cases:
            with self.subTest(free_bytes=spc * bps * free):
                harness.remove_tree(os.path.join(self.parent, STEM + "0"))
                state = self.prepare(f"--disk={spc},{bps},{free}")
                self.assertResult(state, code)
                self.assertNumbered(state, self.win_parent, 0)
                self.assertEqual(state.get("calls_diskfree"), "1")

    def test_space_query_that_fails_gives_57(self):
        state = self.prepare("--fail=diskfree")
        self.assertResult(state, 57)
        self.assertNumbered(state, self.win_parent, 0)
        self.assertCwdRestored(state)

    def test_temporary_path_on_a_share_gives_57(self):
        # Two leading backslashes: the first three characters name no drive root, so
        # the space query fails although the folder was made and entered.
        share = "\\\\?\\unix" + os.path.realpath(self.parent).replace("/", "\\") + "\\"
        state = self.prepare("--tmp=" + share)
        self.assertResult(state, 57)
        self.assertNumbered(state, share, 0)
        self.assertTrue(os.path.isdir(os.path.join(self.parent, STEM + "0")))
        self.assertEqual(setcwd_calls(state), 3)
        self.assertCwdRestored(state)


class FolderGuardTest(StepCase):
    """Launchers take turns between choosing a folder and starting their engine."""

    def hold_guard_while_step_runs(self, holder_args, *step_args):
        # The step must have started and reached the guard well before the release.
        hold_for = 1.5 * harness.TIME_SCALE
        with Holder("--mutex", GUARD_NAME, *holder_args) as holder:
            step = start_steps("--tmp=" + self.win_parent, *step_args, "prepare", cwd=self.home)
            time.sleep(hold_for)
            still_waiting = step.poll() is None
            holder.release()
        return finish_steps(step), still_waiting

    def test_step_waits_for_the_guard_held_by_another_process(self):
        cases = [
            ("released", [], WAIT_OBJECT_0),
            ("abandoned: the holder ends without releasing it", ["--abandon"], WAIT_ABANDONED),
        ]
        for name, holder_args, wait_result in cases:
            with self.subTest(name):
                harness.remove_tree(os.path.join(self.parent, STEM + "0"))
                state, still_waiting = self.hold_guard_while_step_runs(holder_args)
                self.assertTrue(still_waiting, "the step did not wait for the guard")
                self.assertEqual(int(state["guard_wait_result"]), wait_result)
                self.assertGreaterEqual(int(state["guard_wait_ms"]), 1000)
                self.assertEqual(state["guard_held"], "1")
                self.assertResult(state, 0)
                self.assertNumbered(state, self.win_parent, 0)

    def test_bounded_wait_then_unguarded(self):
        # The launcher asks for a minute; the cap stands in for the minute passing.
        state, _ = self.hold_guard_while_step_runs([], "--guard-wait-cap=300")
        self.assertEqual(int(state["guard_wait_timeout"]), 60000)
        self.assertEqual(int(state["guard_wait_result"]), WAIT_TIMEOUT)
        self.assertEqual(state["guard_held"], "0")
        self.assertResult(state, 0)
        self.assertNumbered(state, self.win_parent, 0)

    def test_free_guard_and_guard_that_cannot_be_made(self):
        state = self.prepare()
        self.assertEqual(int(state["guard_wait_result"]), WAIT_OBJECT_0)
        self.assertEqual(int(state["guard_wait_timeout"]), 60000)
        self.assertEqual(state["guard_held"], "1")
        harness.remove_tree(os.path.join(self.parent, STEM + "0"))
        state = self.prepare("--fail=mutex")
        self.assertNotIn("guard_wait_result", state)
        self.assertEqual(state["guard_held"], "0")
        self.assertResult(state, 0)
        self.assertNumbered(state, self.win_parent, 0)

    def test_folder_made_by_another_session_before_the_creation_is_passed_over(self):
        # Launchers of another Windows session do not share the guard: one of them makes
        # the free name between this run's test of it and its creation.
        state = self.prepare("--race-create")
        self.assertResult(state, 0)
        self.assertNumbered(state, self.win_parent, 1)
        self.assertEqual(tree(self.parent), {
            STEM + "0": None, STEM + "0/" + ENGINE: b"engine of a launcher in another session",
            STEM + "1": None})

    def test_fresh_folder_is_held_unless_it_went_before_its_hold(self):
        cases = [
            # Another launcher's naming loop removed it between the creation and the hold:
            # the name is that launcher's now, and the loop goes on.
            ("removed before its hold", "--race-remove", 1, "1"),
            # There, but the hold is refused: used as it is.
            ("cannot be held", "--fail=holdfolder", 0, "0"),
        ]
        for name, option, number, held in cases:
            with self.subTest(name):
                harness.remove_tree(self.parent)
                os.makedirs(self.parent)
                state = self.prepare(option)
                self.assertResult(state, 0)
                self.assertNumbered(state, self.win_parent, number)
                self.assertEqual(state["folder_hold_open"], held, state)
                self.assertEqual(tree(self.parent), {f"{STEM}{number}": None})


class WholeRunTest(harness.E2ETestCase):
    """The real setup.exe with a payload and the probe engine: what it leaves on disk."""

    def test_user_files_next_to_leftovers_stay(self):
        exe, _ = self.make_setup()
        user, old = b"the user's", b"engine of an earlier run"
        layout = {"readme.txt": user, STEM + "0/" + ENGINE: old, STEM + "0/notes.txt": user,
                  STEM + "1/" + ENGINE: old, STEM + "1/keep/deep.txt": user}
        make_tree(self.temp, layout)
        result = self.run_setup(exe, ["probe:exit=7"])
        self.assertEqual(result.exit_code, 7, result.describe())
        self.assertEqual(result.record.module.lower(),
                         (harness.windows_path(self.temp) + "\\" + STEM + "2\\" + ENGINE).lower())
        self.assertEqual(tree(self.temp), {
            "readme.txt": user, STEM + "0": None, STEM + "0/notes.txt": user,
            STEM + "1": None, STEM + "1/keep": None, STEM + "1/keep/deep.txt": user})

    def test_fallback_run_keeps_the_users_c_temp(self):
        exe, _ = self.make_setup()
        self.assertFalse(drive_mapped(MISSING_DRIVE))
        cases = [
            ("c:\\temp missing: made and removed", None, False),
            ("c:\\temp present and empty: stays", {}, True),
            ("c:\\temp present with a file: stays with it", {"user.txt": b"the user's"}, True),
        ]
        for name, before, stays in cases:
            with self.subTest(name), c_temp_as(before) as c_temp:
                # A temporary path on a missing drive: no numbered folder can be made.
                result = self.run_setup(exe, ["probe:exit=7"], temp=f"{MISSING_DRIVE}:\\nowhere")
                self.assertEqual(result.exit_code, 7, result.describe())
                self.assertEqual(result.record.module.lower(), FALLBACK + "\\" + ENGINE)
                self.assertEqual(os.path.isdir(c_temp), stays)
                if stays:
                    self.assertEqual(tree(c_temp), before)


if __name__ == "__main__":
    unittest.main()

# ctest: RESOURCE_LOCK c_temp drives
"""Every way a run can fail, end to end under Wine, in one table: each of the
launcher's own codes 50 to 57 with its exact text, real disks that are full, tiny,
out of file entries or missing, engines that cannot be read, written or started,
damaged payloads at every header field, files held open by another program.

Each case makes its fault for real where one can be made (the real setup.exe with a
builder-made payload, real tmpfs disks, files held by holdfile.exe); where no real
machine gives the fault on demand, the step runner carries the payload itself and
runs the whole launcher with one entry of its platform table failing.

Before every case the user's files are planted in the test's TEMP, in "c:\\temp" of
the prefix (saved and put back around each case) and on the case's disk, also in old
numbered folders next to engine files of earlier runs. After every case each of those
places must hold exactly what the case allows: the user's files byte for byte, the
earlier runs' engine files collected only up to the number the run reached, nothing
of the run itself. Disks are mapped as T:; a missing drive is an unmapped letter.
"""
import dataclasses
import hashlib
import os
import random
import subprocess
import typing
import unittest

import harness
from harness import E2ETestCase
import test_working_folder as wf

STEM = harness.WORK_FOLDER_PREFIX
ENGINE = harness.ENGINE_FILE_NAME
DISK_LETTER = "T"
SHELL_ERROR = "Error"          # the caption of the Windows shell's own failure box
EXIT = 7                       # the probe's exit code in runs that reach the engine

USER = b"the user's own words\r\n"
OLD_ENGINE = b"MZ engine left by an earlier run"

# The parent of a run: the user's files, two old numbered folders that the user has put
# files into, one that holds only an old engine file (a run collects it and takes its
# number, 2) and one beyond the number a run reaches.
PARENT = {
    "readme.txt": USER,
    f"{STEM}0/{ENGINE}": OLD_ENGINE, f"{STEM}0/notes.txt": USER,
    f"{STEM}1/{ENGINE}": OLD_ENGINE, f"{STEM}1/keep/deep.txt": USER,
    f"{STEM}2/{ENGINE}": OLD_ENGINE,
    f"{STEM}7/{ENGINE}": OLD_ENGINE, f"{STEM}7/user.txt": USER,
}
TAKEN = 2
# A parent whose file entries are all used up must not give any back to the naming
# loop: no old engine file below the number taken.
PARENT_WITHOUT_OLD_ENGINES = {
    "readme.txt": USER, f"{STEM}0/notes.txt": USER, f"{STEM}1/keep/deep.txt": USER,
    f"{STEM}7/{ENGINE}": OLD_ENGINE, f"{STEM}7/user.txt": USER,
}
C_TEMP = {"user.txt": USER, "sub/deep.txt": USER}

FULL_DISK_BYTES = 3_000_000    # passes the 2,000,000-byte test, takes less than the engine
BIG_ENGINE_BYTES = 4 * 1024 * 1024
TINY_DISK_BYTES = 1536 * 1024  # fails the test


# ---------------------------------------------------------------- what a disk holds


def snapshot(root):
    """{relative path: (length, digest) of a file, None for a folder} under root."""
    return {path: None if content is None else (len(content), hashlib.sha1(content).hexdigest()[:12])
            for path, content in wf.tree(root).items()}


def _number(path):
    """The number of the numbered folder a path lies in (or is), else None."""
    top = path.split("/", 1)[0]
    digits = top[len(STEM):]
    return int(digits) if top.startswith(STEM) and digits.isdigit() else None


def untouched(planted):
    """Nothing made and nothing collected here: the run failed before its working
    folder, or worked elsewhere."""
    return dict(planted)


def loop_ran(held=(), made=()):
    """The parent after a run whose naming loop reached number TAKEN (and went on past
    the numbers in `held`, whose engine files are in use): the earlier runs' engine
    files up to there are gone,
    except those held open; numbered folders that were left empty are gone; the run's
    own engine file and working folder are gone. `made`: numbered folders the run made
    but never entered, which stay for a later run."""
    def expect(planted):
        def collected(path):
            n = _number(path)
            return (n is not None and n <= TAKEN and n not in held
                    and path == f"{STEM}{n}/{ENGINE}")
        kept = {p: v for p, v in planted.items() if not collected(p)}
        for folder in [p for p, v in kept.items() if v is None and "/" not in p]:
            n = _number(folder)
            if n is not None and n <= TAKEN and not any(p.startswith(folder + "/") for p in kept):
                del kept[folder]
        kept.update({f"{STEM}{n}": None for n in made})
        return kept
    return expect


# ---------------------------------------------------------------- the table


@dataclasses.dataclass
class Outcome:
    code: object                  # the exit code (None: the launcher did not end)
    box: object                   # the "Launcher Error" box's text, None when none was shown
    records: list                 # what the probe engine recorded
    shell_boxes: list             # captions of the shell's own boxes that were closed
    details: str


@dataclasses.dataclass
class Case:
    name: str
    make: typing.Callable          # make(test, scene) -> Outcome: makes the fault and runs
    code: int
    box: typing.Optional[str]      # None: no box
    disk: typing.Callable          # the run's parent afterwards, from what was planted in it
    # The engine ran from this numbered folder of the parent, or from this Windows
    # folder; None: it never ran.
    taken: typing.Union[int, str, None] = None
    disk_bytes: typing.Optional[int] = None  # a real disk of this size as T:, the run's parent
    disk_layout: dict = dataclasses.field(default_factory=lambda: PARENT)
    shell_box: bool = False        # the shell may show its own box first


def padded_probe(size):
    """The probe engine with its own data behind its image, `size` bytes in all."""
    with open(harness.PROBE_EXE, "rb") as f:
        engine = f.read()
    rng = random.Random(5)
    return engine + bytes(rng.getrandbits(8) for _ in range(size - len(engine)))


def setup_run(*args, engine=None, temp=None, **build):
    """The real setup.exe with a payload built with these options, run with args and
    TEMP (default: the test's); "{disk}" stands for the case's disk root, "{missing}"
    for a folder on an unmapped drive."""
    def make(test, scene):
        exe, _ = test.make_setup(scene.exe_name, indicator=1,
                                 engine=harness.PROBE_EXE if engine is None else engine(), **build)
        return test.run_real(exe, [a.format(**scene.fields) for a in args],
                             temp=temp.format(**scene.fields) if temp else test.temp)
    return make


def holding(relative, make):
    """make, while holdfile.exe holds a file of the scene open without delete sharing:
    "{exe}" is the setup file itself, anything else a path under the run's parent."""
    def held(test, scene):
        if relative == "{exe}":
            # It must exist to be held; make then writes the same bytes again.
            path, _ = test.make_setup(scene.exe_name, indicator=1)
        else:
            path = os.path.join(scene.parent, relative)
        with wf.Holder(harness.windows_path(path)):
            return make(test, scene)
    return held


def no_file_entries_left(make):
    """make, on a disk whose last free file entry (inode) the working folder takes, so
    that the engine file cannot be created although space is plenty."""
    def starved(test, scene):
        st = os.statvfs(scene.drive.unix)
        used = st.f_files - st.f_ffree
        subprocess.run(["mount", "-o", f"remount,nr_inodes={used + 1}", scene.drive.unix],
                       check=True, timeout=30)
        st = os.statvfs(scene.drive.unix)
        test.assertEqual(st.f_ffree, 1)
        test.assertGreater(scene.drive.free_bytes(), 2_000_000)
        return make(test, scene)
    return starved


def runner_run(*options):
    """The whole launcher run (step `all`) inside the step runner, which carries the
    payload itself, with these platform faults; TEMP is the run's parent."""
    def make(test, scene):
        probe_dir = test.new_probe_dir()
        tmp = harness.windows_path(scene.parent) + "\\"
        state = harness.run_steps("--tmp=" + tmp, "--wait", *options, "all", runner=test.runner_setup(),
                                  env={"ZU_PROBE_OUT": harness.windows_path(probe_dir)})
        # However the run failed, another launcher can take the folder guard at once.
        test.assertEqual(state["guard_free"], "1", state)
        # The step runner has no entry function and so shows no box: the box's rule (a
        # code from 50 to 99 while the engine has not run) is judged from its state.
        shown = 50 <= state["result"] <= 99 and state["engine_ran"] == "0"
        return Outcome(state["result"], state["error"] if shown else None,
                       harness.read_records(probe_dir), [], repr(state))
    return make


NOT_A_PROGRAM = lambda: b"this is no program\r\n" * 40  # noqa: E731
BIG_ENGINE = lambda: padded_probe(BIG_ENGINE_BYTES)      # noqa: E731

CASES = [
    # The launcher's own file. No real 50 under Wine: a reader that shares reading
    # does not stop the launcher's open (the third case), and Wine does not start a
    # program whose path is too long for the path query to give whole.
    Case("50 own file cannot be opened (platform table)", runner_run("--fail=lopen"),
         50, "Unable to open archive file", untouched),
    Case("51 no scan buffer (platform table)", runner_run("--fail=alloc@1"),
         51, "Unable to allocate memory buffer", untouched),
    Case("setup file held open by another program, reading shared",
         holding("{exe}", setup_run("/W", f"probe:exit={EXIT}")), EXIT, None, loop_ran(), taken=TAKEN),

    # A damaged payload, field by field.
    Case("52 no marker", setup_run("/W", include_marker=False),
         52, "Could not find data segment", untouched),
    Case("52 file ends behind the marker", setup_run("/W", truncate_after="marker"),
         52, "Could not find multi-segment indicator", untouched),
    Case("52 file ends behind the indicator", setup_run("/W", truncate_after="indicator"),
         52, "Could not find compression type indicator", untouched),
    Case("52 file ends behind the compression type", setup_run("/W", truncate_after="ctype"),
         52, "Could not find total size indicator", untouched),
    Case("52 file ends inside the total size", setup_run("/W", truncate_after="total:3"),
         52, "Could not find total size indicator", untouched),
    Case("53 file ends behind the total size", setup_run("/W", truncate_after="total"),
         53, "Could not find setup size", untouched),
    Case("53 file ends inside the engine size", setup_run("/W", truncate_after="engine_size:7"),
         53, "Could not find setup size", untouched),
    Case("54 engine size 2^32", setup_run("/W", engine_size=2**32),
         54, "Failed to read setup engine", loop_ran()),
    Case("54 file ends inside the engine", setup_run("/W", truncate_after="engine:1000"),
         54, "Failed to read setup engine", loop_ran()),

    # The engine file and its start.
    Case("55 no file entry left for the engine file",
         no_file_entries_left(setup_run("/W", "/T:{disk}")),
         55, "Unable to open setup file", loop_ran(),
         disk_bytes=FULL_DISK_BYTES, disk_layout=PARENT_WITHOUT_OLD_ENGINES),
    Case("55 disk fills up while the engine is written",
         setup_run("/W", "/T:{disk}", engine=BIG_ENGINE),
         55, "Unable to write setup file", loop_ran(), disk_bytes=FULL_DISK_BYTES),
    Case("55 engine is not a program", setup_run("/W", engine=NOT_A_PROGRAM),
         55, "Could not start the setup", loop_ran(), shell_box=True),
    Case("old engine file held open: its number is passed over",
         holding(f"{STEM}{TAKEN}/{ENGINE}", setup_run("/W", f"probe:exit={EXIT}")),
         EXIT, None, loop_ran(held=(TAKEN,)), taken=TAKEN + 1),

    # The working folder.
    Case("56 neither folder can be entered (platform table)", runner_run("--fail=setcwd"),
         56, "Could not determine a temp directory name.  Try running setup.exe /T:<Path>",
         # The numbered folder was made but never entered; the next run collects it.
         loop_ran(made=(TAKEN,))),
    Case("57 tiny disk", setup_run("/W", "/T:{disk}"),
         57, "You must have at least 2MB of free space on your TEMP drive!", loop_ran(),
         disk_bytes=TINY_DISK_BYTES),
    Case("missing drive as /T: falls back to TEMP",
         setup_run("/W", "/T:{missing}", f"probe:exit={EXIT}"), EXIT, None, loop_ran(), taken=TAKEN),
    # The engine is written into the user's own "c:\temp", then deleted; the folder stays.
    Case("missing drive as TEMP falls back to c:\\temp",
         setup_run("/W", f"probe:exit={EXIT}", temp="{missing}"), EXIT, None, untouched,
         taken="c:\\temp"),
]


# ---------------------------------------------------------------- the runs


class Scene:
    """The places of one case with what was planted in them."""

    def __init__(self, test, case, c_temp, drive):
        self.test, self.case, self.drive = test, case, drive
        self.exe_name = "".join(c if c.isalnum() else "_" for c in case.name)[:60] + ".exe"
        self.roots = {"TEMP": test.temp, "c:\\temp": c_temp}
        if drive:
            self.roots["T:"] = drive.unix
        self.parent = drive.unix if drive else test.temp
        self.fields = {"disk": drive.root if drive else "",
                       "missing": harness.unmapped_letter() + ":\\setup"}
        self.planted = {}

    def plant(self):
        harness.remove_tree(self.test.temp)
        os.makedirs(self.test.temp)
        wf.make_tree(self.test.temp, PARENT)
        if self.drive:
            wf.make_tree(self.drive.unix, self.case.disk_layout)
        for name, root in self.roots.items():
            self.planted[name] = snapshot(root)


class Faults(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        missing = [p for p in (harness.STEP_RUNNER_EXE, wf.HOLDFILE_EXE) if not os.path.exists(p)]
        if missing:
            raise AssertionError("missing test programs: " + ", ".join(missing))

    def run_real(self, exe, args, temp):
        """The real setup.exe on the display: its "Launcher Error" box read and closed
        when one comes; the shell's own failure box closed and listed."""
        session = harness.run_with_box(exe, args, temp=temp, probe_dir=self.new_probe_dir(),
                                       watch=[harness.exact(SHELL_ERROR)], dismiss=True)
        result = session.result
        box = session.text if session.caption == harness.LAUNCHER_ERROR else None
        return Outcome(result.exit_code, box, result.records, result.boxes_seen, result.describe())

    def assertEngine(self, case, scene, outcome):
        if case.taken is None:
            self.assertEqual(outcome.records, [], "the engine ran")
            return
        self.assertEqual(len(outcome.records), 1, outcome.details)
        folder = case.taken if isinstance(case.taken, str) else \
            f"{harness.windows_path(scene.parent)}\\{STEM}{case.taken}"
        expected = f"{folder}\\{ENGINE}"
        self.assertEqual(outcome.records[0].module.lower(), expected.lower())
        self.assertEqual(outcome.records[0].exited, EXIT)

    def assertDisk(self, case, scene):
        for name, root in scene.roots.items():
            expected = case.disk(scene.planted[name]) if root == scene.parent else scene.planted[name]
            self.assertEqual(snapshot(root), expected, f"what is left in {name}")
        self.assertTrue(os.path.isdir(scene.roots["c:\\temp"]), "the user's c:\\temp went")

    def run_case(self, case, c_temp, drive):
        scene = Scene(self, case, c_temp, drive)
        scene.plant()
        outcome = case.make(self, scene)
        self.assertEqual(outcome.code, case.code, outcome.details)
        self.assertEqual(outcome.box, case.box, outcome.details)
        if not case.shell_box:
            self.assertEqual(outcome.shell_boxes, [], outcome.details)
        self.assertEngine(case, scene, outcome)
        self.assertDisk(case, scene)
        shell = f", the shell's own box first: {outcome.shell_boxes}" if outcome.shell_boxes else ""
        print(f"\n[case] {case.name}: exit {outcome.code}, box {outcome.box!r}{shell}", end="")

    def test_every_fault_leaves_the_users_files(self):
        self.assertFalse(os.path.lexists(os.path.join(harness.WINEPREFIX, "dosdevices",
                                                      DISK_LETTER.lower() + ":")))
        for case in CASES:
            with self.subTest(case.name), wf.c_temp_as(C_TEMP) as c_temp:
                if case.disk_bytes is None:
                    self.run_case(case, c_temp, None)
                    continue
                with harness.tmpfs_drive(case.disk_bytes, DISK_LETTER) as drive:
                    self.run_case(case, c_temp, drive)


if __name__ == "__main__":
    unittest.main()

# ctest: TIMEOUT 300
"""Many launchers at once in one parent folder (/T:), each with its own exit code.

Every engine holds its own file open without delete sharing, as Windows holds a
running program's file, and waits at a gate (a file) that the test opens only once it
has seen every engine of the wave running. So all of a wave's engines run at the same
moment however slowly the launchers start them, and a gate that runs out fails the
wave. Then no two may share a folder, and the numbers taken are exactly 0 .. N-1,
since each launcher passes over the folders that the running engines hold and takes
the first free number.

Waited runs must return their engine's own code, find their engine file intact while
it runs, and leave nothing in the parent. Runs without a wait return 0 while their
engines still run and leave one folder each; once the engines have ended, a later run
collects a leftover only when its naming loop reaches that number, so it takes N runs
at once, each holding its number, to reach every leftover of N.
"""
import dataclasses
import hashlib
import os
import re
import sys
import time
import unittest

import harness
from harness import E2ETestCase

ENGINE_NAME = harness.ENGINE_FILE_NAME
FOLDER_NAME = re.compile(r"^" + re.escape(harness.WORK_FOLDER_PREFIX) + r"(\d+)$")

# Stretched under emulation (harness.TIME_SCALE), where the launchers of a wave start
# their engines over a longer span.
RUN_TIMEOUT = 45 * harness.TIME_SCALE    # seconds one launcher may take (bounded by the harness)
WAVE_BOUND = 100 * harness.TIME_SCALE    # seconds a whole wave may take, its engines included
POLL = 0.05
# The longest an engine waits at the gate; below RUN_TIMEOUT, so that a waited
# launcher whose wave never opens its gate still ends with its engine's code.
GATE_BOUND_MS = int(30_000 * harness.TIME_SCALE)
# Launchers after the unwaited wave that reach only the lowest leftovers.
FEW = 3

# A waited engine's code comes back whole, the launcher's own codes and STILL_ACTIVE
# included; an unwaited launcher returns 0 while its engine runs, so those engines
# must end with codes that are never 0 (nor 259, which reads as still running).
WAITED_SPECIAL_CODES = (0, 52, 55, 259, 4294967295)
WAITED_BASE = 1000
UNWAITED_BASE = 2000


def waited_codes(count):
    codes = list(WAITED_SPECIAL_CODES[:count])
    return codes + [WAITED_BASE + i for i in range(count - len(codes))]


def unwaited_codes(count):
    return [UNWAITED_BASE + i for i in range(count)]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def note(text):
    print(f"[load] {text}", file=sys.stderr, flush=True)


@dataclasses.dataclass
class Launch:
    code: int                    # the exit code its engine is told to end with
    run: object                  # harness.BackgroundRun
    probe_dir: str
    result: object = None        # harness.RunResult once the launcher has ended
    record: object = None        # its engine's probe record, once seen
    first_seen: float = None     # seconds into the wave when the record appeared
    engine_digest: str = None    # its engine file, read while the engine ran
    engine_problem: str = None


class Wave:
    """Launchers started at once in one parent; watched until their engines end."""

    def __init__(self, test, exe, parent, codes, wait):
        self.exe, self.wait = exe, wait
        self.size = len(codes)
        self.gate = test.new_gate()
        self.gate_opened = None    # seconds into the wave when the test opened the gate
        self.started = time.monotonic()
        self.launches = []
        for code in codes:
            args = (["/W"] if wait else []) + ["/T:" + harness.windows_path(parent), "probe:hold",
                                              f"probe:sleep={GATE_BOUND_MS}", self.gate.token,
                                              f"probe:exit={code}"]
            probe_dir = test.new_probe_dir()
            run = harness.start_setup(exe, args, temp=test.temp, probe_dir=probe_dir,
                                      timeout=RUN_TIMEOUT)
            self.launches.append(Launch(code, run, probe_dir))
        test.addCleanup(self.end_everything)
        self.most_running = 0      # most engines seen running at one poll
        self.launchers_took = None
        self.took = None

    def end_everything(self):
        for launch in self.launches:
            if launch.run.running():
                launch.run.kill()
        harness.kill_processes(harness.processes_mentioning(harness.windows_path(self.exe)))

    def _look(self, launch, now):
        records = harness.read_records(launch.probe_dir)
        if len(records) != 1 or not records[0].complete:
            return
        launch.record = records[0]
        if launch.first_seen is not None:
            return
        launch.first_seen = now
        # Read at once: a waited launcher deletes the file as soon as its engine ends.
        try:
            with open(harness.unix_path(launch.record.module), "rb") as f:
                launch.engine_digest = digest(f.read())
        except OSError as error:
            again = harness.read_records(launch.probe_dir)
            ended = bool(again) and again[0].exited is not None
            launch.engine_problem = (f"engine file missing after its engine had ended (poll too late)"
                                     if ended else f"engine file missing while its engine ran: {error}")

    def _open_gate(self, now):
        self.gate.open()
        self.gate_opened = now

    def _launcher_failed(self):
        """A launcher that ended while the gate was shut: its engine never started (or
        ended early), so the wave cannot fill; waiting longer would only slow the failure."""
        for launch in self.launches:
            if launch.run.running():
                continue
            if launch.result is None:
                launch.result = launch.run.wait()
            if self.wait or launch.result.exit_code != 0:
                return True
        return False

    def watch(self):
        """Polls until every launcher has ended and every engine has recorded its end,
        opening the gate once every engine has been seen running; then collects the
        launchers' results."""
        deadline = self.started + WAVE_BOUND
        while time.monotonic() < deadline:
            now = time.monotonic() - self.started
            for launch in self.launches:
                self._look(launch, now)
            running = sum(1 for l in self.launches if l.record and l.record.exited is None)
            self.most_running = max(self.most_running, running)
            if self.gate_opened is None and (running == self.size or self._launcher_failed()):
                self._open_gate(now)
            launchers_done = not any(l.run.running() for l in self.launches)
            if launchers_done and self.launchers_took is None:
                self.launchers_took = now
            if launchers_done and all(l.record and l.record.exited is not None for l in self.launches):
                break
            # A launcher that failed starts no engine: stop once no engine is left.
            if launchers_done and now - self.launchers_took > 1 and not self.engines_alive():
                break
            time.sleep(POLL)
        for launch in self.launches:
            if launch.result is None:
                launch.result = launch.run.wait()
        self._await_engine_processes(deadline)
        for launch in self.launches:
            records = harness.read_records(launch.probe_dir)
            launch.record = records[0] if len(records) == 1 else None
        self.took = time.monotonic() - self.started
        return self

    def engines_alive(self):
        return bool(harness.processes_mentioning(harness.windows_path(self.exe)))

    def _await_engine_processes(self, deadline):
        while self.engines_alive() and time.monotonic() < deadline:
            time.sleep(POLL)

    # ------------------------------------------------------------ findings

    def numbers(self):
        """The folder number each engine ran in (None: no record, or not a numbered folder)."""
        found = []
        for launch in self.launches:
            match = FOLDER_NAME.match(self.folder_name(launch)) if launch.record else None
            found.append(int(match.group(1)) if match else None)
        return found

    @staticmethod
    def folder_name(launch):
        return launch.record.work_folder.rsplit("\\", 1)[1]

    def summary(self):
        seen = [l.first_seen for l in self.launches if l.first_seen is not None]
        spread = max(seen) - min(seen) if seen else float("nan")
        done = "not all" if self.launchers_took is None else f"{self.launchers_took:.1f} s"
        gate = "never" if self.gate_opened is None else f"at {self.gate_opened:.1f} s"
        numbers = sorted(n for n in self.numbers() if n is not None)
        return (f"{self.size} launchers {'with' if self.wait else 'without'} /W: launchers done "
                f"{done}, gate opened {gate}, wave {self.took:.1f} s, engines seen starting over "
                f"{spread:.1f} s, most "
                f"running at once {self.most_running}, folders {numbers} "
                f"({len(set(numbers))} distinct of {self.size})")


class ManyLaunchers(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.parent = os.path.join(self.work, "parent")
        with open(harness.PROBE_EXE, "rb") as f:
            self.engine_digest = digest(f.read())
        self.exe, self.built = self.make_setup(indicator=1)

    def leftovers(self):
        """{number: files in it} of the working folders in the parent."""
        found = {}
        for name in harness.work_folders(self.parent):
            match = FOLDER_NAME.match(name)
            self.assertIsNotNone(match, f"unexpected name in the parent: {name}")
            found[int(match.group(1))] = sorted(os.listdir(os.path.join(self.parent, name)))
        return found

    def engine_file(self, number):
        return os.path.join(self.parent, f"{harness.WORK_FOLDER_PREFIX}{number}", ENGINE_NAME)

    def launch(self, codes, wait):
        wave = Wave(self, self.exe, self.parent, codes, wait).watch()
        note(wave.summary())
        return wave

    def assertWaveSound(self, wave):
        """Every launcher ended with its own result, every engine ran from an intact
        file of its own, and all ran at once in distinct folders 0 .. N-1."""
        for i, launch in enumerate(wave.launches):
            with self.subTest(launcher=i, code=launch.code):
                result = launch.result
                self.assertFalse(result.timed_out, result.describe())
                # Unwaited engines end with codes other than 0: a 0 shows that the
                # launcher returned while its engine still ran.
                self.assertEqual(result.exit_code, launch.code if wave.wait else 0, result.describe())
                record = launch.record
                self.assertIsNotNone(record, f"no single record: {result.describe()}")
                self.assertTrue(record.hold, "the engine could not hold its own file at its start")
                self.assertEqual((record.exit, record.exited), (launch.code, launch.code),
                                 "no end recorded: the engine was ended from outside (another "
                                 "test run stopping the wineserver?)" if record.exited is None else None)
                self.assertTrue(record.gate, "the engine's wait at the gate ran out: the test "
                                "never saw every engine of the wave running. " + wave.summary())
                self.assertEqual(record.archive, self.ARCHIVE[:64])
                self.assertEqual(record.afn, harness.windows_path(self.exe))
                self.assertEqual(record.work_folder.rsplit("\\", 1)[0].lower(),
                                 harness.windows_path(self.parent).lower())
                self.assertRegex(wave.folder_name(launch), FOLDER_NAME)
                self.assertIsNone(launch.engine_problem)
                self.assertEqual(launch.engine_digest, self.engine_digest,
                                 "the engine file differs from the engine")
        self.assertEqual(wave.most_running, wave.size,
                         "the engines did not all run at once. " + wave.summary())
        numbers = wave.numbers()
        self.assertNotIn(None, numbers, wave.summary())
        self.assertEqual(sorted(numbers), list(range(wave.size)),
                         "launchers running at once shared or skipped folder numbers")
        self.assertEqual(os.listdir(self.temp), [], "TEMP was used although /T: was given")

    def waited_runs(self, count):
        wave = self.launch(waited_codes(count), wait=True)
        self.assertWaveSound(wave)
        self.assertEqual(os.listdir(self.parent), [])

    def unwaited_runs_then_collection(self, count):
        wave = self.launch(unwaited_codes(count), wait=False)
        self.assertWaveSound(wave)
        # Each left its folder with only its engine file in it, the file still whole.
        left = self.leftovers()
        self.assertEqual(left, {n: [ENGINE_NAME] for n in range(count)})
        identity = {}
        for n in range(count):
            with open(self.engine_file(n), "rb") as f:
                self.assertEqual(digest(f.read()), self.engine_digest, n)
            identity[n] = os.stat(self.engine_file(n)).st_ino

        # A few runs at once take 0 .. FEW-1 and collect exactly those leftovers; the
        # ones above the numbers taken stay untouched.
        few = self.launch(waited_codes(FEW), wait=True)
        self.assertWaveSound(few)
        self.assertEqual(self.leftovers(), {n: [ENGINE_NAME] for n in range(FEW, count)})
        for n in range(FEW, count):
            self.assertEqual(os.stat(self.engine_file(n)).st_ino, identity[n], n)

        # As many runs at once as there were leftovers reach every number and collect them all.
        full = self.launch(waited_codes(count), wait=True)
        self.assertWaveSound(full)
        self.assertEqual(os.listdir(self.parent), [])

    def test_8_waited_launchers_at_once(self):
        self.waited_runs(8)

    def test_32_waited_launchers_at_once(self):
        self.waited_runs(32)

    def test_8_unwaited_launchers_then_collection(self):
        self.unwaited_runs_then_collection(8)

    def test_32_unwaited_launchers_then_collection(self):
        self.unwaited_runs_then_collection(32)


if __name__ == "__main__":
    unittest.main()

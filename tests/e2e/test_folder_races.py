# ctest: RESOURCE_LOCK c_temp
"""Two launchers in one parent at nearly the same moment, under Wine, in the orders that
used to lose an engine: a clean-up that runs while another launcher has just taken the
same number, a launcher that has waited out the guard's minute while another one has
made its folder but not yet its engine file, and a clean-up of c:\\temp while another
launcher that fell back there has not yet made its engine file.

The windows are made wide and the order exact through the step runner (a payload
behind it, so that it runs the whole launcher): its 10 ms pause before the clean-up and
its creation of the engine file stop at a gate until the test opens it, and every wait
for the folder guard leaves a mark there. The other launcher is the real setup.exe,
held in its /~DBG box after it has written its engine, or a second step runner.
"""
import os
import sys
import time
import unittest

import harness
from harness import E2ETestCase, exact
import test_working_folder as wf

STEM = harness.WORK_FOLDER_PREFIX
ENGINE = harness.ENGINE_FILE_NAME
ENGINE_CAPTION = r"\\zusetup\.exe$"          # the debug box is captioned with the engine's path
FAILURE_BOXES = [exact("Error"), exact(harness.LAUNCHER_ERROR)]  # the shell's, then ours
RUNNER_TIMEOUT = 120 * harness.TIME_SCALE  # seconds a step runner may take, gates included
GATE_TIMEOUT = 60 * harness.TIME_SCALE     # seconds to wait for a runner to reach a gate
# Seconds a blocked runner waits for the test to open its gate; one that waits in vain
# reports it, and its state fails the test (harness.parse_state).
GATE_OPEN_TIMEOUT = 90 * harness.TIME_SCALE


class Gate:
    """A folder through which the test orders a step runner's calls (--gate, --block)."""

    def __init__(self, test):
        self.dir = test.new_probe_dir()
        self.options = ["--gate=" + harness.windows_path(self.dir),
                        f"--gate-timeout={int(GATE_OPEN_TIMEOUT * 1000)}"]

    def reached(self, name, runner, timeout=GATE_TIMEOUT):
        """True once the runner has left the mark `name`; False when it ended first."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(os.path.join(self.dir, name)):
            if runner.poll() is not None or time.monotonic() >= deadline:
                return False
            time.sleep(harness.POLL)
        return True

    def marks(self):
        return sorted(os.listdir(self.dir))

    def open(self, entry):
        with open(os.path.join(self.dir, entry + ".go"), "wb"):
            pass


class Races(E2ETestCase):
    def start_runner(self, gate, *options, tail, until):
        """The whole launcher in the step runner, with TEMP at the test's, stopped at the
        gate's mark `until`. Only a runner that Wine could not start at all, by what Wine
        printed, is started once more (what it printed goes to the test's output); any other
        end before the mark fails the test with its exit code and what it printed."""
        for attempt in (1, 2):
            probe_dir = self.new_probe_dir()
            runner = harness.start_steps(
                "--tmp=" + harness.windows_path(self.temp) + "\\", *gate.options, "--tail=" + tail,
                *options, "all", runner=self.runner_setup(), timeout=RUNNER_TIMEOUT,
                env={"ZU_PROBE_OUT": harness.windows_path(probe_dir)})
            self.addCleanup(lambda r=runner: r.returncode is None and harness.stop_steps(r))
            if gate.reached(until, runner):
                return runner, probe_dir
            out, err = harness.stop_steps(runner)
            marks = gate.marks()
            report = (f"{until} not reached (attempt {attempt}): exit={runner.returncode} "
                      f"marks={marks} stdout={out[-2000:]!r} stderr={err[-2000:]!r}")
            if marks or out or not harness.wine_could_not_start(err) or attempt == 2:
                self.fail(report)
            print(report, file=sys.stderr)

    def finish(self, runner, probe_dir):
        state = harness.finish_steps(runner, RUNNER_TIMEOUT + 30)
        return state, harness.read_records(probe_dir)

    def debug_box(self, exe, probe_dir):
        """The real setup.exe in its /~DBG box: its engine written, not yet started."""
        return harness.open_box(exe, tail="/~DBG /W probe:exit=7", pattern=ENGINE_CAPTION,
                                temp=self.temp, probe_dir=probe_dir, watch=FAILURE_BOXES,
                                dismiss=True)

    def folder(self, n):
        return f"{harness.windows_path(self.temp)}\\{STEM}{n}"

    def assertRanFrom(self, records, n, code, details):
        self.assertEqual(len(records), 1, details)
        self.assertEqual(records[0].module.lower(), f"{self.folder(n)}\\{ENGINE}".lower(), details)
        self.assertEqual(records[0].exit, code, details)

    def assertOnlyDebugRunLeft(self, n):
        """What a /~DBG run keeps: its folder with its engine, intact; nothing else."""
        with open(harness.PROBE_EXE, "rb") as f:
            engine = f.read()
        self.assertEqual(wf.tree(self.temp), {f"{STEM}{n}": None, f"{STEM}{n}/{ENGINE}": engine})

    def test_clean_up_leaves_alone_the_engine_another_launcher_wrote_under_its_number(self):
        # The first launcher's engine file is collected by the second's naming loop, which
        # takes the number again; the first one's clean-up comes after that.
        cases = [
            ("the first launcher's start failed", ["--fail=shell"], 55),
            ("the first launcher waited for its engine", ["--wait"], 3),
        ]
        exe, _ = self.make_setup(indicator=1)
        for name, options, code in cases:
            with self.subTest(name):
                harness.remove_tree(self.temp)
                os.makedirs(self.temp)
                gate = Gate(self)
                first, first_probe = self.start_runner(gate, "--block=sleep@1", *options,
                                                       tail="probe:exit=3", until="sleep.waiting")
                second_probe = self.new_probe_dir()
                with self.debug_box(exe, second_probe) as session:
                    self.assertIsNotNone(session.caption, "no debug box")
                    self.assertEqual(session.caption.lower(), f"{self.folder(0)}\\{ENGINE}".lower())
                    gate.open("sleep")
                    state, _ = self.finish(first, first_probe)
                result = session.result
                self.assertEqual(result.exit_code, 7, result.describe())
                self.assertEqual(result.boxes_seen, [], result.describe())
                self.assertRanFrom(result.records, 0, 7, result.describe())
                self.assertOnlyDebugRunLeft(0)
                self.assertEqual(state["result"], code, state)
                self.assertEqual(state["guard_free"], "1", state)

    def test_clean_up_waits_while_another_launcher_makes_its_folder(self):
        first_gate, second_gate = Gate(self), Gate(self)
        first, first_probe = self.start_runner(first_gate, "--block=sleep@1", "--fail=shell",
                                               tail="probe:exit=3", until="sleep.waiting")
        # The second launcher collects the first one's engine file, makes the same number
        # again and stops before it creates its engine file there.
        second, second_probe = self.start_runner(second_gate, "--block=lcreat@1", "--wait",
                                                 tail="probe:exit=9", until="lcreat.waiting")
        self.assertTrue(os.path.isdir(os.path.join(self.temp, STEM + "0")))
        first_gate.open("sleep")
        # The first launcher's clean-up waits for the guard, which the second holds.
        self.assertTrue(first_gate.reached("guard-wait-2", first),
                        f"no clean-up reached the guard: marks={first_gate.marks()}")
        second_gate.open("lcreat")
        first_state, _ = self.finish(first, first_probe)
        second_state, second_records = self.finish(second, second_probe)
        self.assertEqual(second_state["result"], 9, second_state)
        self.assertRanFrom(second_records, 0, 9, second_state)
        self.assertEqual(first_state["result"], 55, first_state)
        for state in (first_state, second_state):
            self.assertEqual(state["guard_free"], "1", state)
        self.assertEqual(wf.tree(self.temp), {})

    def test_launcher_past_the_guards_minute_leaves_a_fresh_folder_alone(self):
        # The holder has made folder 0 and holds the guard, stopped before it creates its
        # engine file there: the folder is empty.
        gate = Gate(self)
        holder, holder_probe = self.start_runner(gate, "--block=lcreat@1", "--wait",
                                                 tail="probe:exit=3", until="lcreat.waiting")
        self.assertEqual(wf.tree(self.temp), {f"{STEM}0": None})
        # The other launcher's waits for the guard end at once, as after the minute or in
        # another session; its naming loop tries to remove the empty folder 0.
        other_probe = self.new_probe_dir()
        other = harness.run_steps(
            "--tmp=" + harness.windows_path(self.temp) + "\\", "--guard-wait-cap=0", "--wait",
            "--tail=probe:exit=5", "all", runner=self.runner_setup(), timeout=RUNNER_TIMEOUT,
            env={"ZU_PROBE_OUT": harness.windows_path(other_probe)})
        self.assertEqual(int(other["guard_wait_result"]), wf.WAIT_TIMEOUT, other)
        self.assertEqual(other["result"], 5, other)
        self.assertRanFrom(harness.read_records(other_probe), 1, 5, other)
        # Its folder is gone again; the holder's is still there, empty.
        self.assertEqual(wf.tree(self.temp), {f"{STEM}0": None})
        gate.open("lcreat")
        state, records = self.finish(holder, holder_probe)
        self.assertEqual(state["result"], 3, state)
        self.assertRanFrom(records, 0, 3, state)
        self.assertEqual(state["guard_free"], "1", state)
        for each in (state, other):
            self.assertEqual(each["folder_hold_open"], "0", each)
        self.assertEqual(wf.tree(self.temp), {})

    def test_fallback_folder_outlasts_another_launchers_clean_up(self):
        # c:\\temp is one folder for every launcher that falls back to it (here: its
        # numbered folder cannot be entered). The first made it and cleans up unguarded, as
        # in another session, while the second, which fell back after it, has not yet
        # created its engine file there.
        with wf.c_temp_as(None) as c_temp:
            first_gate, second_gate = Gate(self), Gate(self)
            first, first_probe = self.start_runner(
                first_gate, "--fail=setcwd@1", "--fail=shell", "--guard-wait-cap=0",
                "--block=sleep@1", tail="probe:exit=3", until="sleep.waiting")
            second, second_probe = self.start_runner(
                second_gate, "--fail=setcwd@1", "--wait", "--block=lcreat@1",
                tail="probe:exit=9", until="lcreat.waiting")
            first_gate.open("sleep")
            first_state, _ = self.finish(first, first_probe)
            self.assertEqual(first_state["result"], 55, first_state)
            self.assertEqual(first_state["keep_temp_folder"], "0", first_state)
            self.assertTrue(os.path.isdir(c_temp), "c:\\temp was removed under the second launcher")
            second_gate.open("lcreat")
            second_state, records = self.finish(second, second_probe)
            self.assertEqual(second_state["result"], 9, second_state)
            self.assertEqual(len(records), 1, second_state)
            self.assertEqual(records[0].module.lower(), f"{wf.FALLBACK}\\{ENGINE}", second_state)
            # Nobody removes it now: the one that made it could not, the other keeps it.
            self.assertEqual(second_state["keep_temp_folder"], "1", second_state)
            self.assertTrue(os.path.isdir(c_temp))
            self.assertEqual(wf.tree(c_temp), {})


if __name__ == "__main__":
    unittest.main()

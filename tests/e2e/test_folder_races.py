"""Two launchers in one parent at nearly the same moment, under Wine, in the orders that
used to lose an engine: a clean-up that runs while another launcher has just taken the
same number, and a launcher that has waited out the guard's minute while another one
has written its engine but not started it.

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


class Gate:
    """A folder through which the test orders a step runner's calls (--gate, --block)."""

    def __init__(self, test):
        self.dir = test.new_probe_dir()
        self.option = "--gate=" + harness.windows_path(self.dir)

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
        gate's mark `until`. A runner that ends before its first mark, printing no state,
        never got as far as the launcher's folder work (seen once in CI, cause unknown): it
        is started once more, and what it printed goes to the test's output. Any other
        early end fails the test, with what it printed."""
        for attempt in (1, 2):
            probe_dir = self.new_probe_dir()
            runner = harness.start_steps(
                "--tmp=" + harness.windows_path(self.temp) + "\\", gate.option, "--tail=" + tail,
                *options, "all", runner=self.runner_setup(), timeout=RUNNER_TIMEOUT,
                env={"ZU_PROBE_OUT": harness.windows_path(probe_dir)})
            self.addCleanup(lambda r=runner: r.returncode is None and harness.stop_steps(r))
            if gate.reached(until, runner):
                return runner, probe_dir
            out, err = harness.stop_steps(runner)
            marks = gate.marks()
            report = (f"{until} not reached (attempt {attempt}): exit={runner.returncode} "
                      f"marks={marks} stdout={out[-2000:]!r} stderr={err[-2000:]!r}")
            if marks or b"result=" in out or attempt == 2:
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
        # The first launcher's clean-up either runs now or waits for the guard.
        first_gate.reached("guard-wait-2", first)
        second_gate.open("lcreat")
        first_state, _ = self.finish(first, first_probe)
        second_state, second_records = self.finish(second, second_probe)
        self.assertEqual(second_state["result"], 9, second_state)
        self.assertRanFrom(second_records, 0, 9, second_state)
        self.assertEqual(first_state["result"], 55, first_state)
        for state in (first_state, second_state):
            self.assertEqual(state["guard_free"], "1", state)
        self.assertEqual(wf.tree(self.temp), {})

    def test_launcher_past_the_guards_minute_leaves_a_written_engine_alone(self):
        exe, _ = self.make_setup(indicator=1)
        holder_probe, waiter_probe = self.new_probe_dir(), self.new_probe_dir()
        with self.debug_box(exe, holder_probe) as session:
            self.assertIsNotNone(session.caption, "no debug box")
            # The wait for the guard ends at once, as after a minute.
            state = harness.run_steps(
                "--tmp=" + harness.windows_path(self.temp) + "\\", "--guard-wait-cap=0", "--wait",
                "--tail=probe:exit=5", "all", runner=self.runner_setup(), timeout=RUNNER_TIMEOUT,
                env={"ZU_PROBE_OUT": harness.windows_path(waiter_probe)})
        result = session.result
        self.assertEqual(result.exit_code, 7, result.describe())
        self.assertEqual(result.boxes_seen, [], result.describe())
        self.assertRanFrom(result.records, 0, 7, result.describe())
        self.assertEqual(state["result"], 5, state)
        self.assertRanFrom(harness.read_records(waiter_probe), 1, 5, state)
        self.assertEqual(state["guard_free"], "1", state)
        self.assertOnlyDebugRunLeft(0)


if __name__ == "__main__":
    unittest.main()

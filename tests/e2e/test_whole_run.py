"""Whole runs of the real setup.exe with the probe engine: the engine written whole,
started in the launcher's current directory, its exit code returned, and what each
ending leaves on disk."""
import os
import random
import time
import unittest

import harness
from harness import E2ETestCase
from step_runs import run_steps

ENGINE_NAME = harness.ENGINE_FILE_NAME
# The longest a gated engine stays running when its test never opens the gate.
GATE_BOUND_MS = int(60_000 * harness.TIME_SCALE)


def probe_bytes():
    with open(harness.PROBE_EXE, "rb") as f:
        return f.read()


def padded_probe(size, seed=1):
    """The probe with bytes of its own behind its image, as a real engine of `size`
    bytes carries its data; it still runs."""
    engine = probe_bytes()
    rng = random.Random(seed)
    return engine + bytes(rng.getrandbits(8) for _ in range(size - len(engine)))


def files_under(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(found)


class WholeRun(E2ETestCase):
    def assertNothingLeft(self, result=None):
        self.assertEqual(files_under(self.temp), [], result.describe() if result else None)

    def run_with_box(self, exe, args):
        return harness.run_with_box(exe, args, temp=self.temp, probe_dir=self.new_probe_dir())

    def test_large_engine_written_byte_for_byte(self):
        engine = padded_probe(3 * 1024 * 1024 + 77)
        archive = bytes(random.Random(2).getrandbits(8) for _ in range(40000))
        exe, built = self.make_setup(engine=engine, archive=archive, indicator=1)
        # /~DBG keeps the engine file; without a display its box returns at once.
        result = self.run_setup(exe, ["/~DBG", "/W", f"probe:read={len(archive)}"])
        self.assertEqual(result.exit_code, 0, result.describe())
        record = result.record
        written = harness.unix_path(record.module)
        with open(written, "rb") as f:
            self.assertTrue(f.read() == engine, "engine file differs from the engine")
        self.assertEqual(record.aoff, built.layout.archive)
        self.assertEqual(record.archive, archive)
        self.assertEqual(files_under(self.temp), [os.path.basename(os.path.dirname(written)),
                                                  os.path.join(os.path.basename(os.path.dirname(written)),
                                                               ENGINE_NAME)])

    def test_exit_codes_pass_through_without_a_box(self):
        exe_waits, _ = self.make_setup("waits.exe", indicator=0)
        exe_asks, _ = self.make_setup("asks.exe", indicator=1)
        cases = [
            ("/W", exe_asks, 0), ("/W", exe_asks, 3), ("/W", exe_asks, 52), ("/W", exe_asks, 259),
            ("indicator 0", exe_waits, 3), ("indicator 0", exe_waits, 259),
        ]
        for how, exe, code in cases:
            with self.subTest(how=how, code=code):
                args = (["/W"] if how == "/W" else []) + [f"probe:exit={code}"]
                result = harness.run_setup_no_box(exe, args, temp=self.temp,
                                                  probe_dir=self.new_probe_dir(), timeout=30)
                self.assertEqual(result.exit_code, code, result.describe())
                self.assertEqual(result.boxes_seen, [])
                self.assertEqual(result.record.exited, code)  # it had ended: the launcher waited
                self.assertNothingLeft(result)

    def test_engine_starts_in_the_launchers_current_directory(self):
        start_in = os.path.join(self.work, "start here")
        os.makedirs(start_in)
        exe, _ = self.make_setup(indicator=1)
        for args in (["/W"], ["/W", "/T:" + harness.windows_path(os.path.join(self.work, "elsewhere"))]):
            with self.subTest(args=args):
                result = self.run_setup(exe, args, cwd=start_in)
                self.assertEqual(result.exit_code, 0, result.describe())
                record = result.record
                self.assertEqual(record.cwd.rstrip("\\").lower(), harness.windows_path(start_in).lower())
                self.assertNotEqual(record.cwd.rstrip("\\").lower(), record.work_folder.lower())
                # A waited run leaves neither the engine file nor its folder.
                self.assertFalse(os.path.exists(harness.unix_path(record.module)))
                self.assertFalse(os.path.exists(harness.unix_path(record.work_folder)))
        self.assertNothingLeft()
        self.assertEqual(os.listdir(os.path.join(self.work, "elsewhere")), [])

    def test_running_engine_without_wait_and_the_runs_after_it(self):
        exe, _ = self.make_setup(indicator=1)
        gate = self.new_gate()
        probe_dir = self.new_probe_dir()
        first = self.run_setup(exe, ["probe:hold", gate.token, f"probe:sleep={GATE_BOUND_MS}",
                                     "probe:exit=4"], probe_dir=probe_dir, timeout=30)
        self.assertEqual(first.exit_code, 0, first.describe())
        # Its engine waits at the shut gate: a launcher that had waited for it could
        # only have returned after the gate's bound, and then with its code.
        records = self.await_records(probe_dir)
        self.assertEqual(len(records), 1, first.describe())
        self.assertIsNone(records[0].exited, "the launcher returned only after its engine ended")
        left = harness.work_folders(self.temp)
        self.assertEqual(len(left), 1)
        self.assertEqual(os.listdir(os.path.join(self.temp, left[0])), [ENGINE_NAME])

        # While it runs, the next run passes over that number and cleans up its own.
        second = self.run_setup(exe, ["/W"])
        self.assertEqual(second.exit_code, 0, second.describe())
        self.assertNotEqual(second.record.work_folder.rsplit("\\", 1)[1], left[0])
        self.assertEqual(harness.work_folders(self.temp), left)

        # Once it has ended, a later run collects its folder and takes the number.
        gate.open()
        records = first.wait_for_engines(30)
        self.assertEqual([(r.gate, r.exited) for r in records], [(True, 4)])
        self.assertTrue(records[0].hold)
        third = self.run_setup(exe, ["/W"])
        self.assertEqual(third.exit_code, 0, third.describe())
        self.assertEqual(third.record.work_folder.rsplit("\\", 1)[1], left[0])
        self.assertNothingLeft(third)

    def await_records(self, probe_dir):
        """The complete records of a probe folder, once there are any (bounded)."""
        deadline = time.monotonic() + 30 * harness.TIME_SCALE
        while time.monotonic() < deadline:
            records = harness.read_records(probe_dir)
            if records and all(r.complete for r in records):
                return records
            time.sleep(0.05)
        return harness.read_records(probe_dir)

    def test_exit_code_rules_through_the_step_runner(self):
        exe, _ = self.make_setup(indicator=1)
        gate = self.new_gate()
        running = f"{gate.token} probe:sleep={GATE_BOUND_MS} probe:exit=3"
        cases = [
            # name, options, probe tail, result, exit code read
            ("not waited, already ended with 3", ["--settle"], "probe:exit=3", 3, 3),
            ("not waited, already ended with 259", ["--settle"], "probe:exit=259", 0, 259),
            ("not waited, still running", [], running, 0, 259),
            ("wait fails while it runs", ["--wait", "--fail=wait"], running, 259, 259),
            ("exit code unreadable", ["--wait", "--fail=exitcode"], "probe:exit=9", 0, 0),
        ]
        probe_dirs = []
        for name, options, tail, result, code in cases:
            with self.subTest(name):
                probe_dirs.append(self.new_probe_dir())
                steps = run_steps(exe, self.temp, probe_dirs[-1], options + ["--tail=" + tail])
                self.assertEqual(steps.number("result"), result, steps.stdout)
                self.assertEqual(steps.number("exit_code"), code, steps.stdout)
                self.assertEqual(steps["engine_ran"], "1")
                if "--fail=wait" in options:
                    self.assertEqual(steps.number("calls_wait"), 1)  # ended at once, no spin
        # Engines that outlived their runner end once the gate opens, before the folder goes.
        gate.open()
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not all(
                [r.exited for r in harness.read_records(d)] == [r.exit for r in harness.read_records(d)]
                and harness.read_records(d) for d in probe_dirs):
            time.sleep(0.2)

    def test_engine_that_does_not_start(self):
        exe, _ = self.make_setup(engine=b"this is no program\r\n" * 40, indicator=1)
        run = harness.start_setup(exe, ["/W"], temp=self.temp, probe_dir=self.new_probe_dir(),
                                  display=True, timeout=60)
        # The shell reports the failed start in a box of its own first (the start record
        # asks for no silence), then the launcher shows its failure.
        seen = []
        box = None
        deadline = time.monotonic() + 40
        while box is None and time.monotonic() < deadline and run.running():
            found = harness.find_windows("^(Error|Launcher Error)$", run.display)
            for window, caption in found:
                if caption == harness.LAUNCHER_ERROR:
                    box = harness.read_box(caption, run.display, run.desktop)
                    harness.press_ok(window, caption, run.display, desktop=run.desktop)
                    break
                seen.append((caption, harness.read_box(caption, run.display, run.desktop).text))
                harness.press_ok(window, caption, run.display, desktop=run.desktop)
            time.sleep(harness.POLL)
        result = run.wait()
        self.assertIsNotNone(box, f"shell boxes {seen}; {result.describe()}")
        self.assertEqual(box.text, "Could not start the setup")
        self.assertEqual(box.buttons, ["OK"])
        self.assertEqual(result.exit_code, 55, result.describe())
        self.assertEqual(result.records, [])
        self.assertNothingLeft(result)
        if seen:
            print(f"\n[note] the shell's own box before the launcher's: {seen}")

    def test_unreadable_engine_creates_no_engine_file(self):
        engine = probe_bytes()
        cases = [
            ("engine size 2^32", {"engine_size": 2**32}),
            ("engine size 2^32 + its length", {"engine_size": 2**32 + len(engine)}),
            ("file ends inside the engine", {"truncate_after": "engine:1000"}),
        ]
        for name, options in cases:
            with self.subTest(name):
                exe, _ = self.make_setup(name.replace(" ", "_").replace("^", "") + ".exe", indicator=1, **options)
                # /~DBG: no clean-up, so a file that had been made would still be there.
                kept = self.run_setup(exe, ["/~DBG", "/W"])
                self.assertEqual(kept.exit_code, 54, kept.describe())
                self.assertEqual(kept.records, [])
                folders = harness.work_folders(self.temp)
                self.assertEqual(len(folders), 1)
                self.assertEqual(os.listdir(os.path.join(self.temp, folders[0])), [])
                harness.clean_work_folders(self.temp)

                session = self.run_with_box(exe, ["/W"])
                self.assertEqual(session.result.exit_code, 54, session.result.describe())
                self.assertEqual(session.text, "Failed to read setup engine")
                self.assertNothingLeft(session.result)


if __name__ == "__main__":
    unittest.main()

"""Message boxes of the real setup.exe on the Xvfb display: the debug box that shows
the engine's command line before the start, and the "Launcher Error" box."""
import os
import shutil
import time
import unittest

import harness
from harness import E2ETestCase

ENGINE_CAPTION = r"\\zusetup\.exe$"   # the debug box is captioned with the engine's path
BEFORE_OK = 1.5                       # seconds the box stays open before OK is pressed


class Boxes(E2ETestCase):
    def test_debug_box_shows_the_engines_command_line_and_holds_the_start(self):
        exe, _ = self.make_setup(indicator=1, ctype=9, total=77)
        probe_dir = self.new_probe_dir()
        tail = '/~DBG /W say "hi there" probe:exit=5'
        with harness.open_box(exe, tail=tail, pattern=ENGINE_CAPTION, temp=self.temp,
                              probe_dir=probe_dir) as session:
            self.assertIsNotNone(session.caption, "no debug box")
            time.sleep(BEFORE_OK)
            # The engine has not started while the box is open.
            self.assertEqual(harness.read_records(probe_dir), [])
            self.assertTrue(session.run.running())
        result = session.result
        self.assertEqual(result.exit_code, 5, result.describe())
        record = result.record
        self.assertEqual(session.box.buttons, ["OK"])
        self.assertEqual(session.text, record.params)
        self.assertTrue(session.text.startswith(tail + " __ZUAOFF:"), session.text)
        self.assertEqual(session.caption, record.module)
        # No clean-up with /~DBG: the engine file and its folder stay.
        engine_file = harness.unix_path(session.caption)
        self.assertTrue(os.path.isfile(engine_file))
        self.assertEqual(os.listdir(os.path.dirname(engine_file)), [harness.ENGINE_FILE_NAME])

    def test_launcher_without_payload_shows_its_failure(self):
        exe = os.path.join(self.work, "setup.exe")
        shutil.copyfile(harness.SETUP_EXE, exe)
        session = harness.run_with_box(exe, [], temp=self.temp, probe_dir=self.new_probe_dir())
        self.assertEqual(session.caption, harness.LAUNCHER_ERROR)
        self.assertEqual(session.text, "Could not find data segment")
        self.assertEqual(session.box.buttons, ["OK"])
        self.assertEqual(session.result.exit_code, 52, session.result.describe())
        self.assertEqual(os.listdir(self.temp), [])

    def test_no_box_when_the_engine_ran(self):
        exe, _ = self.make_setup(indicator=1)
        for code in (0, 52, 57):
            with self.subTest(code=code):
                result = harness.run_setup_no_box(exe, ["/W", f"probe:exit={code}"], temp=self.temp,
                                                  probe_dir=self.new_probe_dir(), timeout=30)
                self.assertEqual(result.exit_code, code, result.describe())
                self.assertEqual(result.boxes_seen, [])
                self.assertEqual(len(result.records), 1)


if __name__ == "__main__":
    unittest.main()

"""Smoke tests: one good launcher run end to end, and the harness's own pieces
(exact command lines, 32-bit exit codes, TEMP redirection, test drives, boxes)
checked with the probe engine alone, so a harness fault is not mistaken for a
launcher fault."""
import os
import unittest

import harness
from harness import E2ETestCase, payload_builder


class LauncherSmoke(E2ETestCase):
    def test_waited_run_passes_payload_to_engine_and_cleans_up(self):
        archive = bytes(range(256)) * 3
        exe, built = self.make_setup(archive=archive, indicator=1, ctype=3, total=123456789012)
        lay = built.layout
        # Independent of the builder's own arithmetic: where the archive really is.
        with open(exe, "rb") as f:
            data = f.read()
        self.assertEqual(payload_builder.find_markers(data), [lay.marker])
        self.assertEqual(data[lay.archive:], archive)

        result = self.run_setup(exe, ["/W"])
        self.assertEqual(result.exit_code, 0, result.describe())
        record = result.record
        self.assertTrue(record.complete)
        self.assertEngineParams(record, "/W", built, exe)
        self.assertEqual(record.aoff, lay.marker + 34 + os.path.getsize(harness.PROBE_EXE))
        self.assertEqual(record.afn, harness.windows_path(exe))
        self.assertEqual(record.archive, archive[:64])
        self.assertEqual(record.exited, 0)
        self.assertTrue(record.module.lower().endswith("\\" + harness.ENGINE_FILE_NAME))
        self.assertFalse(os.path.exists(harness.unix_path(record.work_folder)), record.work_folder)
        self.assertNoWorkFolders()

    def test_engine_exit_code_passes_through_whole(self):
        exe, _ = self.make_setup()
        for code in (7, 259, 4294967295):
            with self.subTest(code=code):
                result = self.run_setup(exe, ["/W", f"probe:exit={code}"])
                self.assertEqual(result.exit_code, code, result.describe())
                self.assertNoWorkFolders()

    def test_good_run_shows_no_box(self):
        exe, _ = self.make_setup()
        result = harness.run_setup_no_box(exe, ["/W"], temp=self.temp, timeout=30,
                                          probe_dir=self.new_probe_dir())
        self.assertEqual(result.boxes_seen, [])
        self.assertEqual(result.exit_code, 0, result.describe())


    def test_failure_box_is_read_and_closed(self):
        # The bare launcher carries no payload.
        session = harness.run_with_box(harness.SETUP_EXE, ["/W"], temp=self.temp,
                                       probe_dir=self.new_probe_dir())
        self.assertEqual(session.caption, harness.LAUNCHER_ERROR)
        self.assertEqual(session.text, "Could not find data segment")
        self.assertEqual(session.result.exit_code, 52, session.result.describe())
        self.assertEqual(session.result.records, [])

    def test_debug_box_shows_what_the_engine_then_receives(self):
        exe, built = self.make_setup()
        with harness.open_box(exe, ["/~DBG", "/W"], pattern=r"\\zusetup\.exe$", temp=self.temp,
                              probe_dir=self.new_probe_dir()) as session:
            self.assertIsNotNone(session.caption, "no debug box")
            # While the box is open the engine is written but not started.
            self.assertTrue(os.path.isfile(harness.unix_path(session.caption)))
            self.assertEqual(harness.read_records(session.run.probe_dir), [])
        result = session.result
        self.assertEqual(result.exit_code, 0, result.describe())
        self.assertEqual(result.record.params, session.text)
        self.assertEqual(result.record.module, session.caption)
        self.assertEngineParams(result.record, "/~DBG /W", built, exe)


class HarnessSmoke(E2ETestCase):
    """The probe started directly (it is not a launcher): what the tests rely on."""
    NEEDS_SETUP = False

    def test_raw_tail_arrives_byte_for_byte(self):
        for tail in ('a  "b c" x  ', '"', '  lead', '/W __ZUAOFF:1 "__ZUAFN:fake" trailing   ', ''):
            with self.subTest(tail=tail):
                result = self.run_setup(harness.PROBE_EXE, tail=tail)
                self.assertEqual(result.exit_code, 0, result.describe())
                self.assertEqual(result.record.cmdline, result.command_line)

    def test_program_that_never_starts_is_a_start_failure(self):
        # Neither an exit code nor a time-out: what rawrun's CreateProcess said.
        result = self.run_setup(os.path.join(self.work, "no such program.exe"), timeout=30)
        self.assertIsNone(result.exit_code, result.describe())
        self.assertEqual(result.start_error, 2, result.describe())   # ERROR_FILE_NOT_FOUND
        self.assertFalse(result.timed_out, result.describe())
        self.assertEqual(result.records, [])

    def test_full_32_bit_exit_code(self):
        result = self.run_setup(harness.PROBE_EXE, ["probe:exit=4294967295"])
        self.assertEqual(result.exit_code, 4294967295, result.describe())

    def test_probe_reads_file_at_offset(self):
        data_file = os.path.join(self.work, "with blank.bin")
        with open(data_file, "wb") as f:
            f.write(b"0123456789abcdef" * 8)
        tail = f'__ZUAOFF:5 "__ZUAFN:{harness.windows_path(data_file)}"'
        record = self.run_setup(harness.PROBE_EXE, tail=tail).record
        self.assertEqual(record.aoff, 5)
        self.assertEqual(record.archive, (b"0123456789abcdef" * 8)[5:69])

    def test_temp_points_at_chosen_folder(self):
        record = self.run_setup(harness.PROBE_EXE).record
        self.assertEqual(record.temp, harness.windows_path(self.temp) + "\\")
        record = self.run_setup(harness.PROBE_EXE, temp=None).record
        self.assertEqual(harness.unix_path(record.temp.rstrip("\\")),
                         os.path.realpath(harness.wine_temp_dir()))

    def test_tmpfs_drive_is_a_real_small_disk(self):
        with harness.tmpfs_drive(1_500_000) as drive:
            self.assertLessEqual(drive.free_bytes(), 1_503_232)
            self.assertGreater(drive.free_bytes(), 1_400_000)
            record = self.run_setup(harness.PROBE_EXE, cwd=drive.root).record
            self.assertEqual(record.cwd, drive.root)
            self.assertEqual(harness.windows_path(os.path.join(drive.unix, "x")), drive.root + "x")
            letter = drive.letter
        self.assertFalse(os.path.lexists(os.path.join(harness.WINEPREFIX, "dosdevices", letter.lower() + ":")))
        self.assertNotEqual(harness.unmapped_letter(), letter)

    def test_box_text_is_read_then_closed(self):
        session = harness.run_with_box(harness.PROBE_EXE, ["probe:box=Zu_Probe_Box", "probe:exit=5"],
                                       caption="Zu_Probe_Box", temp=self.temp,
                                       probe_dir=self.new_probe_dir())
        self.assertEqual(session.caption, "Zu_Probe_Box")
        self.assertEqual(session.text, "probe box")
        self.assertEqual(session.box.buttons, ["OK"])
        self.assertEqual(session.result.exit_code, 5, session.result.describe())

    def test_headless_and_display_runs_do_not_mix(self):
        # Back to back, as tests run: a box without the display returns at once, one on
        # the display waits for OK, whatever ran just before.
        for round in range(2):
            with self.subTest(round=round):
                headless = self.run_setup(harness.PROBE_EXE, ["probe:box=Zu_Headless"], timeout=20)
                self.assertEqual(headless.exit_code, 0, headless.describe())
                shown = harness.run_with_box(harness.PROBE_EXE, ["probe:box=Zu_Shown"], caption="Zu_Shown",
                                             temp=self.temp, probe_dir=self.new_probe_dir())
                self.assertEqual(shown.text, "probe box")
                self.assertEqual(shown.result.exit_code, 0, shown.result.describe())

    def test_watch_sees_box_and_dismisses_it(self):
        result = self.run_setup(harness.PROBE_EXE, ["probe:box=Zu_Watched"],
                                watch=[harness.exact("Zu_Watched")], dismiss=True, timeout=30)
        self.assertEqual(result.boxes_seen, ["Zu_Watched"])
        self.assertEqual(result.exit_code, 0, result.describe())


if __name__ == "__main__":
    unittest.main()

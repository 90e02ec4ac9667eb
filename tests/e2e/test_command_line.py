"""The engine's command line, byte for byte as the probe engine received it from the
real setup.exe: the tail as typed, then the archive offset, path, compression type,
total size and the user's SID, each behind one blank."""
import os
import re
import struct
import unittest

import harness
from harness import E2ETestCase, payload_builder
from step_runs import run_steps

COMMAND_LINE_LIMIT = 2047  # characters, the terminating zero not counted
SID = re.compile(r"^S-1-\d+(-\d+)+$")


def expected_keywords(setup_file, sid):
    """The argument keywords for this setup file, from its own bytes: where the
    marker is, what the header says; not from the builder's layout."""
    with open(setup_file, "rb") as f:
        data = f.read()
    marker = data.find(bytes(0xE0 + k // 2 for k in range(16)))
    assert marker >= 32000, marker
    ctype = data[marker + 17]
    total, engine_size = struct.unpack_from("<QQ", data, marker + 18)
    text = (f"__ZUAOFF:{(marker + 34 + engine_size) % 2**32}"
            f' "__ZUAFN:{harness.windows_path(setup_file)}"'
            f' "__ZUCT:{ctype}" "__ZUTSS:{total}"')
    if sid is not None:
        text += f' "__ZUSID:{sid}"'
    return text


class CommandLine(E2ETestCase):
    def run_probe(self, exe, tail):
        result = self.run_setup(exe, tail=tail)
        self.assertEqual(result.exit_code, 0, result.describe())
        record = result.record
        self.assertTrue(record.complete)
        return record

    def user_sid(self, exe):
        record = self.run_probe(exe, "")
        self.assertIsNotNone(record.sid, record.params)
        self.assertRegex(record.sid, SID)
        return record.sid

    def test_tail_and_header_values(self):
        cases = [
            ("empty tail", "", {}),
            ("blanks at the end and quotes inside", 'say "hi there" x  ', {}),
            ("switches and look-alikes pass unchanged", '/w /~dbgx "__ZUAFN:fake" __ZUAOFF:1 "__ZUSID:no"', {}),
            ("compression type 200", "ct", {"ctype": 200}),
            ("total size 2^32", "", {"total": 4294967296}),
            ("largest values", "x", {"ctype": 255, "total": 2**64 - 1}),
        ]
        sid = None
        for name, tail, options in cases:
            with self.subTest(name):
                exe, _ = self.make_setup(f"s{len(options)}{len(tail)}.exe", indicator=0, **options)
                record = self.run_probe(exe, tail)
                sid = sid or record.sid
                self.assertIsNotNone(record.sid, record.params)
                expected = (tail + " " if tail else "") + expected_keywords(exe, sid)
                self.assertEqual(record.params, expected)
                # The path argument names the file the probe then read the archive from.
                self.assertEqual(record.afn, harness.windows_path(exe))
                self.assertEqual(record.archive, self.ARCHIVE[:64])

    def test_launcher_path_with_blanks_stays_in_one_argument(self):
        folder = os.path.join(self.work, "dir with  two blanks")
        exe, _ = self.make_setup("my setup file.exe", directory=folder, indicator=0)
        record = self.run_probe(exe, "/W")
        self.assertEqual(record.params, "/W " + expected_keywords(exe, record.sid))
        self.assertIn(' "__ZUAFN:' + harness.windows_path(exe) + '" ', record.params)
        self.assertEqual(record.archive, self.ARCHIVE[:64])

    def test_longest_tail_that_fits_and_one_more(self):
        exe, _ = self.make_setup(indicator=0, ctype=7, total=123456789)
        keywords = expected_keywords(exe, self.user_sid(exe))
        longest = COMMAND_LINE_LIMIT - 1 - len(keywords)
        cases = [
            ("longest tail that fits", "t" * (longest - 2) + " \"", True),
            ("one character more: tail left out", "u" * (longest + 1), False),
            ("2047 characters: never taken in", "v" * COMMAND_LINE_LIMIT, False),
        ]
        for name, tail, kept in cases:
            with self.subTest(name, length=len(tail)):
                record = self.run_probe(exe, tail)
                self.assertEqual(record.params, tail + " " + keywords if kept else keywords)
                if kept:
                    self.assertEqual(len(record.params), COMMAND_LINE_LIMIT)

    def test_sid_left_out_when_the_identifier_step_fails(self):
        exe, _ = self.make_setup(indicator=1)
        # The token buffer is the third allocation of a run: scan buffer, engine buffer.
        faults = [None, "token", "tokeninfo", "alloc@3", "loadlib", "getproc", "convert", "convertnull"]
        sid = None
        for fault in faults:
            with self.subTest(fault=fault):
                options = ["--wait", "--tail=probe:exit=6"] + ([f"--fail={fault}"] if fault else [])
                steps = run_steps(exe, self.temp, self.new_probe_dir(), options)
                self.assertEqual(steps.number("result"), 6, steps.stdout)  # the run goes on
                self.assertEqual(steps["engine_ran"], "1")
                record = steps.record
                self.assertEqual(record.params, steps.command_line)
                if fault is None:
                    sid = record.sid
                    self.assertRegex(sid or "", SID)
                    self.assertEqual(steps.number("local_frees"), 1)
                else:
                    self.assertIsNone(record.sid)
                    self.assertEqual(record.params, "probe:exit=6 " + expected_keywords(exe, None))
                    self.assertEqual(steps.number("local_frees"), 0)
                if fault == "alloc@3":
                    self.assertEqual(steps.number("calls_alloc"), 3)
                self.assertEqual(steps.number("alloc_balance"), 0)
                self.assertEqual(steps.number("library_balance"), 0)
                self.assertEqual(record.archive, self.ARCHIVE[:64])


if __name__ == "__main__":
    unittest.main()

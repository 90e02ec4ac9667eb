"""Finding the payload under Wine, in files made by the payload builder: where the
marker is found and where not, the header's fields read one by one with their codes
and texts, and the wait that an indicator of 0 asks for. The locator runs alone
through step_runner's `find`, on a real file opened the way the launcher opens its own.
"""
import os
import shutil
import unittest

import harness
from harness import run_steps
import payload_builder as pb

NO_MARKER = "Could not find data segment"
ENGINE = bytes(range(256)) * 3
ARCHIVE = b"the archive" * 5
LAUNCHER = b"\x4d\x5a" + b"\x90" * 998   # stands in for setup.exe: the locator never reads it


class LocatorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.check_environment(need_setup=False)
        cls.dir = os.path.join(harness.WORK_ROOT, "locator")
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def build(self, name, **options):
        path = os.path.join(self.dir, name)
        built = pb.write_payload(path, options.pop("launcher", LAUNCHER), ENGINE, ARCHIVE, **options)
        return path, built

    def find(self, path, *extra):
        return run_steps("--module=" + harness.windows_path(path), *extra, "find")

    def assertFound(self, state, built):
        self.assertEqual(state["result"], 0, state.get("error"))
        self.assertEqual(int(state["data_offset"]), built.layout.engine)
        self.assertEqual(int(state["engine_size"]), built.layout.engine_size_value)
        self.assertEqual(int(state["total"]), built.layout.total_value)
        self.assertEqual(int(state["ctype"]), built.layout.ctype_value)
        self.assertEqual(state["archive_open"], "1")
        self.assertEqual(state["alloc_balance"], "0")

    def test_where_the_marker_is_found(self):
        cases = [
            ("inside the first chunk", 94208, True),
            ("first position scanned", 32000, True),
            ("ends with the first chunk's last byte", 159984, True),
            ("straddles the first two chunks", 159985, False),
            ("straddles, last possible start", 159999, False),
            ("second chunk's first byte", 160000, True),
            ("last position that can be found", 10527984, True),
            ("one past it", 10527985, False),
            ("below the scan start", 31000, False),
        ]
        for name, at, found in cases:
            with self.subTest(name, marker_at=at):
                path, built = self.build(f"m{at}.exe", marker_at=at, indicator=1, ctype=9)
                state = self.find(path)
                if found:
                    self.assertFound(state, built)
                else:
                    self.assertEqual((state["result"], state["error"]), (52, NO_MARKER))
                    self.assertEqual(state["alloc_balance"], "0")
                os.remove(path)

    def test_worked_example_offsets(self):
        path, built = self.build("example.exe", marker_at=94208, ctype=2, total=0)
        state = self.find(path)
        self.assertFound(state, built)
        self.assertEqual(int(state["data_offset"]), 94242)

    def test_files_without_a_usable_marker(self):
        short = os.path.join(self.dir, "short.exe")
        with open(short, "wb") as f:
            f.write(pb.MARKER + b"\x01" * 100)    # a marker, but below 32,000
        plain = os.path.join(self.dir, "plain.exe")
        with open(plain, "wb") as f:
            f.write(b"\x00" * 200000)
        for path in (short, plain):
            with self.subTest(os.path.basename(path)):
                state = self.find(path)
                self.assertEqual((state["result"], state["error"]), (52, NO_MARKER))

    def test_first_of_two_markers_counts(self):
        # A second, later payload; the earlier marker's header is read.
        path, built = self.build("two.exe", marker_at=40000, ctype=7, extra_markers=(50000,))
        state = self.find(path)
        self.assertFound(state, built)
        self.assertEqual(int(state["data_offset"]), 40034)

    def test_each_truncation_point(self):
        cases = [
            ("marker", 52, "Could not find multi-segment indicator"),
            ("indicator", 52, "Could not find compression type indicator"),
            ("ctype", 52, "Could not find total size indicator"),
            ("total:3", 52, "Could not find total size indicator"),
            ("total", 53, "Could not find setup size"),
            ("engine_size:7", 53, "Could not find setup size"),
            ("engine_size", 0, ""),    # the engine read decides what follows
        ]
        for cut, code, message in cases:
            with self.subTest(cut=cut):
                path, built = self.build("cut.exe", truncate_after=cut)
                state = self.find(path)
                self.assertEqual((state["result"], state["error"]), (code, message))
                self.assertEqual(state["archive_open"], "1")
                self.assertEqual(state["alloc_balance"], "0")
                if code == 0:
                    self.assertEqual(int(state["data_offset"]), built.layout.engine)

    def test_indicator_and_the_wait(self):
        cases = [(0, (), "1"), (1, (), "0"), (255, (), "0"), (1, ("--wait",), "1"), (0, ("--wait",), "1")]
        for indicator, extra, wait in cases:
            with self.subTest(indicator=indicator, extra=extra):
                path, _ = self.build("ind.exe", indicator=indicator)
                self.assertEqual(self.find(path, *extra)["wait"], wait)

    def test_header_values_are_taken_whole(self):
        path, built = self.build("values.exe", ctype=200, total=2**64 - 1, engine_size=2**32)
        state = self.find(path)
        self.assertFound(state, built)
        self.assertEqual(int(state["engine_size"]), 2**32)    # refused later, by the engine read

    def test_own_file_that_cannot_be_read(self):
        path, _ = self.build("ok.exe")
        cases = [
            ("missing file", ("--module=" + harness.windows_path(path) + ".missing", "find"),
             50, "Unable to open archive file"),
            ("path query cut the path", ("--fail=modulepath", "getmodule", "find"),
             50, "Unable to open archive file"),
            ("no scan buffer", ("--module=" + harness.windows_path(path), "--fail=alloc", "find"),
             51, "Unable to allocate memory buffer"),
        ]
        for name, args, code, message in cases:
            with self.subTest(name):
                state = run_steps(*args)
                self.assertEqual((state["result"], state["error"]), (code, message))
                self.assertEqual(state["module_path_terminated"], "1")
                self.assertEqual(state["archive_open"], "1" if code == 51 else "0")


if __name__ == "__main__":
    unittest.main()

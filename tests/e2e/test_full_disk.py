# ctest: RESOURCE_LOCK drives
"""A disk that fills up while the engine is written: a real 3 MB disk as drive R:,
given with /T:, passes the free-space test and then takes only part of a 4 MB engine."""
import os
import random
import unittest

import harness
from harness import E2ETestCase

DISK_BYTES = 3_000_000        # above the launcher's 2,000,000-byte test
ENGINE_BYTES = 4 * 1024 * 1024
DRIVE = "R"


def big_engine():
    with open(harness.PROBE_EXE, "rb") as f:
        engine = f.read()
    rng = random.Random(3)
    return engine + bytes(rng.getrandbits(8) for _ in range(ENGINE_BYTES - len(engine)))


class FullDisk(E2ETestCase):
    def test_short_write_gives_55_and_leaves_nothing(self):
        exe, _ = self.make_setup(engine=big_engine(), indicator=1)
        with harness.tmpfs_drive(DISK_BYTES, letter=DRIVE) as drive:
            self.assertGreater(drive.free_bytes(), 2_000_000)
            self.assertLess(drive.free_bytes(), ENGINE_BYTES)
            session = harness.run_with_box(exe, ["/W", "/T:" + drive.root], temp=self.temp,
                                           probe_dir=self.new_probe_dir())
            result = session.result
            self.assertEqual(session.caption, harness.LAUNCHER_ERROR, result.describe())
            self.assertEqual(session.text, "Unable to write setup file")
            self.assertEqual(result.exit_code, 55, result.describe())
            # The damaged engine was not started, and neither it nor its folder is left.
            self.assertEqual(result.records, [])
            self.assertEqual(os.listdir(drive.unix), [])
            self.assertEqual(os.listdir(self.temp), [])


if __name__ == "__main__":
    unittest.main()

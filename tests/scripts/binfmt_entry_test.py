#!/usr/bin/env python3
"""What scripts/setup-i386-tree.sh decides about the binfmt_misc entries, fed fake
entry files (ZU_BINFMT_DIR) and fake interpreters that print a version. Nothing
registered on this machine is read or changed: --check-binfmt only reads the folder
it is given.

usage: binfmt_entry_test.py [SCRIPT]   (default: the checkout's setup-i386-tree.sh)
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "setup-i386-tree.sh")

# The kernel's own rendering of a registration: an i386 one as the script makes it,
# and x86_64 for an entry that must not count.
I386 = ("offset 0\nmagic 7f454c4601010100000000000000000002000300\n"
        "mask fffffffffffefe00fffffffffffffffffeffffff\n")
X86_64 = ("offset 0\nmagic 7f454c4602010100000000000000000002003e00\n"
          "mask fffffffffffefe00fffffffffffffffffeffffff\n")

# Fake interpreters: name -> first line of --version (None: not a program at all).
INTERPRETERS = {
    "qemu10": "qemu-i386 version 10.0.2 (Debian 1:10.0.2+ds-2+deb13u1~bpo12+1)",
    "qemu11": "qemu-i386 version 11.1.0",
    "qemu9": "qemu-i386 version 9.2.0",
    "qemu7": "qemu-i386 version 7.2.19 (Debian 1:7.2+dfsg-7+deb12u13)",
    "qemu-x86_64": "qemu-x86_64 version 10.0.2",
    "box86": "Box86 arm v0.3.6",
}


class BinfmtEntryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="binfmt-")
        self.addCleanup(self.dir.cleanup)
        self.bin = os.path.join(self.dir.name, "bin")
        self.entries = os.path.join(self.dir.name, "binfmt_misc")
        os.makedirs(self.bin)
        for name, line in INTERPRETERS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\necho '{line}'\necho 'Copyright (c) the developers'\n")
            os.chmod(path, 0o755)

    def interpreter(self, name):
        return os.path.join(self.bin, name)

    def write_entries(self, entries):
        """entries: name -> (enabled, interpreter name, flags, match text)."""
        os.makedirs(self.entries, exist_ok=True)
        for name in os.listdir(self.entries):
            os.remove(os.path.join(self.entries, name))
        for name in ("register", "status"):
            open(os.path.join(self.entries, name), "w").close()
        for name, (enabled, interpreter, flags, match) in entries.items():
            with open(os.path.join(self.entries, name), "w") as f:
                f.write(f"{'enabled' if enabled else 'disabled'}\n"
                        f"interpreter {self.interpreter(interpreter)}\nflags: {flags}\n{match}")

    def check(self, entries):
        self.write_entries(entries)
        env = dict(os.environ, ZU_BINFMT_DIR=self.entries)
        run = subprocess.run(["bash", SCRIPT, "--check-binfmt"], env=env, capture_output=True,
                             text=True, timeout=60)
        return run.returncode, run.stdout + run.stderr

    def test_the_qemu_i386_entry(self):
        # (what, entry or None, exit status, words the decision must hold)
        cases = [
            ("qemu 10 with P and F", (True, "qemu10", "PF", I386), 0,
             ["runs the tree", "qemu-i386 10.0.2", "flags PF", "left in place"]),
            ("a later qemu, F alone", (True, "qemu11", "F", I386), 0,
             ["runs the tree", "qemu-i386 11.1.0", "left in place"]),
            ("disabled", (False, "qemu10", "PF", I386), 1,
             ["cannot run the tree: disabled", "would be replaced"]),
            ("no F flag", (True, "qemu10", "P", I386), 1,
             ["cannot run the tree: no F flag (flags: P)", "would be replaced"]),
            ("no flags at all", (True, "qemu10", "", I386), 1,
             ["no F flag (flags: none)", "would be replaced"]),
            ("qemu 9", (True, "qemu9", "PF", I386), 1,
             ["qemu-i386 9.2.0, older than 10", "would be replaced"]),
            ("bookworm's qemu 7.2", (True, "qemu7", "POCF", I386), 1,
             ["qemu-i386 7.2.19, older than 10", "would be replaced"]),
            ("missing interpreter", (True, "gone", "PF", I386), 1,
             ["interpreter", "gone missing", "would be replaced"]),
            ("another emulator under the name", (True, "box86", "PF", I386), 1,
             ["is not a qemu-i386", "would be replaced"]),
            ("no entry", None, 1, ["cannot run the tree: no such entry", "would be replaced"]),
        ]
        for what, entry, status, words in cases:
            with self.subTest(what):
                code, out = self.check({} if entry is None else {"qemu-i386": entry})
                self.assertEqual(code, status, out)
                for word in words:
                    self.assertIn(word, out)
                self.assertNotIn("would be replaced" if status == 0 else "left in place", out)

    def test_entries_of_other_names(self):
        ours = ("qemu-i386", (True, "qemu10", "PF", I386))
        # (what, other entry, words its line must hold, or None: not named at all)
        cases = [
            ("another emulator for i386", (True, "box86", "F", I386),
             ["warning: other also matches i386 programs", "not a qemu-i386", "left in place",
              "echo 0 >"]),
            ("an older qemu for i386", (True, "qemu7", "POC", I386),
             ["warning: other also matches i386 programs", "no F flag"]),
            ("a suitable qemu for i386", (True, "qemu11", "F", I386),
             ["other also matches i386 programs and runs the tree", "left in place"]),
            ("e_machine 3 alone, no mask", (True, "box86", "", "offset 18\nmagic 0300\n"),
             ["warning: other also matches i386 programs"]),
            ("ELF class and machine, ET_DYN only",
             (True, "box86", "", "offset 0\nmagic 7f454c460101010000000000000000000300\n"),
             ["warning: other also matches i386 programs"]),
            ("any 32-bit ELF, the machine masked out",
             (True, "box86", "", "offset 0\nmagic 7f454c4601010100000000000000000002003e00\n"
                                 "mask fffffffffffefe00fffffffffffffffffeff0000\n"),
             ["warning: other also matches i386 programs"]),
            ("x86_64 programs", (True, "qemu-x86_64", "F", X86_64), None),
            ("e_machine 62 alone", (True, "box86", "", "offset 18\nmagic 3e00\n"), None),
            ("a disabled one for i386", (False, "box86", "", I386), None),
            ("by file name extension", (True, "box86", "", "extension .exe\n"), None),
        ]
        for what, other, words in cases:
            with self.subTest(what):
                code, out = self.check(dict([ours, ("other", other)]))
                # Others never change what happens to qemu-i386.
                self.assertEqual(code, 0, out)
                self.assertIn("qemu-i386 runs the tree", out)
                if words is None:
                    self.assertNotIn("other also matches", out)
                for word in words or []:
                    self.assertIn(word, out)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)

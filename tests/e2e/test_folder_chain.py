# ctest: RESOURCE_LOCK c_temp drives
"""The folder chain under Wine on real folders: which paths are walked, which folders
are entered or made, where the walk stops; and the /T: folder as the working
folder's parent. Maps Q: as a tmpfs drive for a while; M: must stay unmapped.
"""
import os
import unittest

import harness
from test_working_folder import (
    LONGEST_PARENT, MISSING_DRIVE, STEM, TINY_DRIVE, StepCase, deep_folder, drive_mapped, make_tree,
    setcwd_calls, tree)


class ChainStepTest(StepCase):
    """CreateFolderPath alone (step_runner's chain=<path>); the result is 0 when the
    chain exists or was made, 1 when the path was refused or the walk failed."""

    def chain(self, path, **options):
        return self.steps("chain=" + path, **options)

    def test_refused_and_bare_paths_touch_nothing(self):
        cases = [
            # path, result, buffer afterwards, folders tried
            ("C:", 0, "C:\\", 0),
            ("C:\\", 0, "C:\\", 0),
            ("\\\\server\\share\\x", 1, "\\\\server\\share\\x\\", 0),
            ("rel\\dir", 1, "rel\\dir\\", 0),
            ("x", 1, "x\\", 0),
            ("", 1, "", 0),
        ]
        for path, code, buffer, tried in cases:
            with self.subTest(path=path):
                state = self.chain(path)
                self.assertEqual(state["result"], code, state)
                self.assertEqual(state["chain_path"], buffer)
                self.assertEqual(setcwd_calls(state), tried)
                self.assertCwdRestored(state)
                self.assertEqual(os.listdir(self.home), [])

    def test_first_character_is_not_tested(self):
        # "1:" is no drive: the folder is tried (and cannot be made), not refused.
        state = self.chain("1:\\zz")
        self.assertEqual(state["result"], 1)
        self.assertEqual(state["chain_path"], "1:\\zz\\")
        self.assertEqual(setcwd_calls(state), 1)

    def test_walk_enters_existing_folders_and_makes_missing_ones_from_the_top(self):
        base = os.path.join(self.work, "base")
        win_base = harness.windows_path(base)
        cases = [
            # name, layout under base, path below base, result, cwd afterwards below base
            # (None: unchanged), tree under base afterwards
            ("whole chain exists", {"a/b": None}, "a\\b", 0, "a\\b", {"a": None, "a/b": None}),
            ("lower folders missing", {"a": None}, "a\\b\\c", 0, "a",
             {"a": None, "a/b": None, "a/b/c": None}),
            ("path ends with its backslash", {"a": None}, "a\\b\\", 0, "a", {"a": None, "a/b": None}),
            ("file where a folder is wanted", {"a/f": b"a file"}, "a\\f\\x", 1, "a",
             {"a": None, "a/f": b"a file"}),
            ("folders made before a failure stay", {}, "n1\\n2\\bad|name\\n3", 1, "",
             {"n1": None, "n1/n2": None}),
            # "made" is created, "made\.." entered (base itself), then the file stops the walk.
            ("made folder stays when a file is in the way", {"f": b"a file"}, "made\\..\\f\\x", 1, "",
             {"f": b"a file", "made": None}),
        ]
        for name, layout, below, code, cwd, after in cases:
            with self.subTest(name):
                harness.remove_tree(base)
                os.makedirs(base)
                make_tree(base, layout)
                path = win_base + "\\" + below
                state = self.chain(path)
                self.assertEqual(state["result"], code, state)
                self.assertEqual(state["chain_path"], path if path.endswith("\\") else path + "\\")
                expected_cwd = win_base + ("\\" + cwd if cwd else "")
                self.assertEqual(state["cwd_after"].lower(), expected_cwd.lower())
                self.assertEqual(tree(base), after)

    def test_slashes_are_not_folder_dividers(self):
        base = os.path.join(self.work, "base")
        slashed = harness.windows_path(base).replace("\\", "/")
        cases = [
            # name, layout, result, tree afterwards
            ("upper folder exists: the whole path is made at once", {"s1": None}, 0,
             {"s1": None, "s1/s2": None}),
            ("upper folder missing: nothing is made", {}, 1, {}),
        ]
        for name, layout, code, after in cases:
            with self.subTest(name):
                harness.remove_tree(base)
                os.makedirs(base)
                make_tree(base, layout)
                state = self.chain(slashed + "/s1/s2")
                self.assertEqual(state["result"], code, state)
                self.assertEqual(state["chain_path"], slashed + "/s1/s2\\")
                self.assertEqual(setcwd_calls(state), 1)
                self.assertEqual(tree(base), after)

    def test_drive_relative_path_is_passed_unchanged(self):
        # "C:dr1\dr2" names folders below the current directory of drive C.
        home = os.path.join(harness.WINEPREFIX, "drive_c", f"zu_chain_{os.getpid()}")
        harness.remove_tree(home)
        os.makedirs(home)
        self.addCleanup(harness.remove_tree, home)
        state = self.chain("C:dr1\\dr2", cwd=home)
        self.assertEqual(state["result"], 0, state)
        self.assertEqual(state["chain_path"], "C:dr1\\dr2\\")
        self.assertEqual(setcwd_calls(state), 2)
        self.assertEqual(tree(home), {"dr1": None, "dr1/dr2": None})

    def test_folder_with_no_room_for_its_backslash_is_refused(self):
        longest = deep_folder(self.work, 258)
        win_longest = harness.windows_path(longest)
        too_long = harness.windows_path(deep_folder(self.work, 259))
        # 258 characters: the backslash fits, and the last folder is made.
        os.rmdir(longest)
        state = self.chain(win_longest)
        self.assertEqual(state["result"], 0, state)
        self.assertEqual(state["chain_path"], win_longest + "\\")
        self.assertTrue(os.path.isdir(longest))
        # 259 characters: refused untouched, nothing tried.
        os.rmdir(harness.unix_path(too_long))
        state = self.chain(too_long)
        self.assertEqual(state["result"], 1, state)
        self.assertEqual(state["chain_path"], too_long)
        self.assertEqual(setcwd_calls(state), 0)
        self.assertFalse(os.path.exists(harness.unix_path(too_long)))


class TempRootTest(StepCase):
    """The /T: folder through the working-folder step: used when its chain exists or
    was made, otherwise passed over for the temporary path without a message."""

    def assertPassedOver(self, state):
        self.assertResult(state, 0)
        self.assertNumbered(state, self.win_parent, 0)
        self.assertCwdRestored(state)
        harness.remove_tree(os.path.join(self.parent, STEM + "0"))

    def test_unusable_folder_is_passed_over_without_a_message(self):
        self.assertFalse(drive_mapped(MISSING_DRIVE))
        base = os.path.join(self.work, "base")
        make_tree(base, {"f": b"a file"})
        win_base = harness.windows_path(base)
        too_long = harness.windows_path(deep_folder(self.work, LONGEST_PARENT))
        cases = [
            # name, /T:, tree under base afterwards
            ("missing drive", f"{MISSING_DRIVE}:\\x\\y", {"f": b"a file"}),
            ("no colon", "rel\\x", {"f": b"a file"}),
            ("network path", "\\\\server\\share\\x", {"f": b"a file"}),
            ("drive letter alone is not tried", "C:", {"f": b"a file"}),
            ("file where a folder is wanted", win_base + "\\f\\x", {"f": b"a file"}),
            ("folders made before the failure stay", win_base + "\\made\\deeper\\bad|name\\x",
             {"f": b"a file", "made": None, "made/deeper": None}),
            ("made folder stays when a file is in the way", win_base + "\\made\\..\\f\\x",
             {"f": b"a file", "made": None}),
            ("slashes, upper folder missing", win_base.replace("\\", "/") + "/s1/s2", {"f": b"a file"}),
            ("no room for the names behind it", too_long, {"f": b"a file"}),
        ]
        for name, root, after in cases:
            with self.subTest(name):
                state = self.prepare("--temp-root=" + root)
                self.assertPassedOver(state)
                self.assertEqual(tree(base), after)
                self.assertEqual(os.listdir(self.home), [])
                harness.remove_tree(os.path.join(base, "made"))
        self.assertEqual(os.listdir(harness.unix_path(too_long)), [])
        # Nothing was made at the root of C: for the bare "C:".
        self.assertFalse(os.path.exists(os.path.join(harness.WINEPREFIX, "drive_c", STEM + "0")))

    def test_usable_folder_is_the_parent(self):
        base = os.path.join(self.work, "base")
        os.makedirs(base)
        win_base = harness.windows_path(base)
        slashed = win_base.replace("\\", "/")
        longest = harness.windows_path(deep_folder(self.work, LONGEST_PARENT - 1))
        cases = [
            # name, tree under base before, /T:, parent of the working folder, tree afterwards
            ("deep chain made from the top", {"d1": None}, win_base + "\\d1\\d2\\d3",
             win_base + "\\d1\\d2\\d3\\",
             {"d1": None, "d1/d2": None, "d1/d2/d3": None, "d1/d2/d3/" + STEM + "0": None}),
            ("existing folder with its backslash", {}, win_base + "\\", win_base + "\\",
             {STEM + "0": None}),
            ("slashes, upper folder there: tried whole", {"s1": None}, slashed + "/s1/s2",
             slashed + "/s1/s2\\", {"s1": None, "s1/s2": None, "s1/s2/" + STEM + "0": None}),
            ("longest folder that leaves room", {}, longest, longest + "\\", {}),
        ]
        for name, before, root, parent, after in cases:
            with self.subTest(name):
                harness.remove_tree(base)
                os.makedirs(base)
                make_tree(base, before)
                state = self.prepare("--temp-root=" + root)
                self.assertResult(state, 0)
                self.assertNumbered(state, parent, 0)
                self.assertEqual(state["temp_root"], root if root.endswith("\\") else root + "\\")
                self.assertCwdRestored(state)
                self.assertEqual(tree(base), after)
                self.assertEqual(os.listdir(self.parent), [])
        self.assertEqual(len(state["engine_path"]), 259)

    def test_drive_root_is_accepted_without_making_anything(self):
        self.assertFalse(drive_mapped(TINY_DRIVE))
        with harness.tmpfs_drive(8 * 1024 * 1024, TINY_DRIVE) as drive:
            cases = [
                # /T:, parent of the working folder
                (drive.root, drive.root),
                (drive.letter + ":", self.win_parent),     # two characters: not tried
            ]
            for root, parent in cases:
                with self.subTest(root=root):
                    state = self.prepare("--temp-root=" + root)
                    self.assertResult(state, 0)
                    self.assertNumbered(state, parent, 0)
                    self.assertCwdRestored(state)
                    on_drive = {STEM + "0": None} if parent == drive.root else {}
                    self.assertEqual(tree(drive.unix), on_drive)
                    harness.remove_tree(harness.unix_path(parent + STEM + "0"))
                    # The root itself is never tried: only the working folder's entries and the restore.
                    self.assertEqual(setcwd_calls(state), 3)


if __name__ == "__main__":
    unittest.main()

"""The keeper's class table through the real torvoctl: list, set, remove, and what is refused."""

import json
import os
import tempfile
import unittest

import rig
from test_data_commands import TOOL, fixture_rows, make_db, tool


class ClassesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=rig.scratch_dir())
        self.db = os.path.join(self.dir, "f.db")
        make_db(self.db, fixture_rows())

    def classes(self, *args):
        return tool("classes", "--db", self.db, *args)

    def test_set_list_and_remove(self):
        r = self.classes()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no class table", r.stdout)
        for args in (["set", "1", "healthy", "--alarm", "0"],
                     ["set", "3", "outer race, severe", "--alarm", "3"],
                     ["set", "-2", "振动 \x1b[31m", "--alarm", "1"],
                     ["set", "3", "outer race", "--alarm", "2"]):
            r = self.classes(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""), args)
        listed = json.loads(self.classes("--json").stdout)
        self.assertEqual(listed, [
            {"label": -2, "name": "振动 \x1b[31m", "alarm": 1, "rows": 0},
            {"label": 1, "name": "healthy", "alarm": 0, "rows": 1},
            {"label": 3, "name": "outer race", "alarm": 2, "rows": 1},
        ])
        text = self.classes().stdout
        self.assertNotIn("\x1b", text)
        self.assertIn("\\x1b[31m", text)
        # Label 2 has a row and no class.
        self.assertIn("label 2 has 1 rows and no class", text)
        r = self.classes("remove", "3")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual([c["label"] for c in json.loads(self.classes("--json").stdout)], [-2, 1])

    def test_refusals(self):
        cases = [
            ("label 0", ["set", "0", "x", "--alarm", "0"], 1),
            ("no level", ["set", "1", "x"], 1),
            ("level 4", ["set", "1", "x", "--alarm", "4"], 1),
            ("level -1", ["set", "1", "x", "--alarm", "-1"], 1),
            ("level not a number", ["set", "1", "x", "--alarm", "high"], 1),
            ("empty name", ["set", "1", " ", "--alarm", "0"], 1),
            ("label not a number", ["set", "one", "x", "--alarm", "0"], 1),
            ("remove unknown", ["remove", "7"], 1),
            ("unknown action", ["rename", "1"], 1),
            ("level without set", ["--alarm", "1"], 1),
            ("label past 32 bits", ["set", "4294967296", "x", "--alarm", "0"], 1),
            ("name of 201 characters", ["set", "1", "n" * 201, "--alarm", "0"], 1),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                r = self.classes(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(r.stderr.startswith("torvoctl: "), r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        r = tool("classes", "--db", os.path.join(self.dir, "none.db"))
        self.assertEqual(r.returncode, 2)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "none.db")))

    def test_a_name_of_200_characters_is_the_longest(self):
        r = self.classes("set", "1", "泵" * 200, "--alarm", "0")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = self.classes("set", "2", "n" * 201, "--alarm", "0")
        self.assertEqual(r.stderr, "torvoctl: classes set: NAME has 201 characters, at most 200\n")
        self.assertEqual([c["label"] for c in json.loads(self.classes("--json").stdout)], [1])

    def test_a_table_made_by_hand_lists_only_sound_classes(self):
        rig.sql("CREATE TABLE LabelClass (label, name, alarm)", db_path=self.db)
        rig.sql("INSERT INTO LabelClass VALUES (1, 'healthy', 0), (2, 'seven', 7),"
                " (4294967296, 'wide', 1), ('3', 'text', 1), (5, 'fine', 3)", db_path=self.db)
        r = self.classes("--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([(c["label"], c["alarm"]) for c in json.loads(r.stdout)],
                         [(1, 0), (5, 3)])
        self.assertEqual(sorted(r.stderr.splitlines()), sorted([
            "torvoctl: Warning: class skipped: label 2: alarm 7 is not 0 to 3",
            "torvoctl: Warning: class skipped: label 4294967296 is not a whole number in "
            "-2147483648 to 2147483647 other than 0",
            "torvoctl: Warning: class skipped: label 3 is not a whole number in "
            "-2147483648 to 2147483647 other than 0"]))


if __name__ == "__main__":
    if not TOOL:
        raise SystemExit("TORVOCTL_BINARY is not set")
    rig.main()

"""The keeper's data commands through the real binaries: status, rows, label, train, export."""

import calendar
import csv
import io
import json
import os
import re
import socket
import sqlite3
import stat
import subprocess
import sys
import time
import unittest

import pngcheck
import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
# What status says on standard error, after its whole report, when no service listens.
NOTHING_LISTENS = "torvoctl: nothing listens on port 2026\n"
FEATURES = ["Envelope_RMS", "Envelope_Peak", "Envelope_Mean", "Envelope_Std", "Envelope_Kurtosis",
            "Envelope_CrestFactor", "Envelope_ClearanceFactor", "Envelope_ImpulseFactor",
            "Envelope_SpectralCentroid", "Envelope_TotalEnergy"]
INSERT = ("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, Label, x, y, z, "
          "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")


def tool(*args, timeout=300):
    return subprocess.run(rig.EMULATOR + [TOOL] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=timeout * rig.TIMEOUT_SCALE, stdin=subprocess.DEVNULL)


def on_terminal(args):
    """Runs the tool with standard error on a pseudo-terminal: (status, stdout, terminal text)."""
    import pty
    master, slave = pty.openpty()
    proc = subprocess.Popen(rig.EMULATOR + [TOOL] + args, stdout=subprocess.PIPE, stderr=slave,
                            stdin=subprocess.DEVNULL)
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO once the tool has closed the terminal
            break
        if not chunk:
            break
        chunks.append(chunk)
    out = proc.stdout.read().decode()
    proc.stdout.close()
    os.close(master)
    return proc.wait(), out, b"".join(chunks).decode()


def make_db(path, rows):
    """A feature database in the service's schema holding `rows` (tuples in INSERT order)."""
    con = sqlite3.connect(path)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute(CREATE)
    con.executemany(INSERT, rows)
    con.commit()
    con.close()


CREATE = ("CREATE TABLE IF NOT EXISTS RamdomForestFeatureValue(id INTEGER PRIMARY KEY "
          "AUTOINCREMENT, StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, "
          "Label INTEGER NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at "
          "TEXT DEFAULT CURRENT_TIMESTAMP)")
TEXT = "0.5,1.25,0.4,0.1,3.5,2.5,3,2.75,120.5,1e+06"
# id: StartTime, target, Label, created_at
FIXTURE = [
    ("1700000000", "pump-1", 0, "2026-12-01 08:00:00"),
    ("1700000060", "pump-1", 1, "2026-12-01 09:30:00"),
    ("1700000120", 'fan, "2"', 2, "2026-12-02 00:00:00"),
    ("1700000180", "振动-3", 0, "2026-12-02 23:59:59"),
    ("1700000240", "pump-1", 3, "2026-12-03 10:00:00"),
    ("2026-12-03T11:00", "iso", 0, "2026-12-03 11:00:00"),
]


def fixture_rows():
    return [(s, s + "e", t, lab, TEXT, "1,abc,,4", TEXT, c) for s, t, lab, c in FIXTURE]


def csv_ids(text):
    return [int(r["id"]) for r in csv.DictReader(io.StringIO(text))]


class RowsAndExportTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.db = os.path.join(rig.PI, "f.db")
        make_db(self.db, fixture_rows())

    def test_filters_choose_the_right_rows(self):
        cases = [
            ("everything", [], [1, 2, 3, 4, 5, 6]),
            ("one target", ["--target", "pump-1"], [1, 2, 5]),
            ("two targets, one odd", ["--target", 'fan, "2"', "--target", "振动-3"], [3, 4]),
            ("start numeric range", ["--from", "1700000060", "--to", "1700000180"], [2, 3, 4]),
            ("start text prefix", ["--from", "2026-12-03", "--to", "2026-12-03"], [6]),
            ("created day, inclusive", ["--created-from", "2026-12-02",
                                        "--created-to", "2026-12-02"], [3, 4]),
            ("created with T and minutes", ["--created-to", "2026-12-01T09:30"], [1, 2]),
            ("label", ["--label", "0"], [1, 4, 6]),
            ("ids", ["--id", "5", "--id", "2"], [2, 5]),
            ("limit", ["--limit", "2"], [1, 2]),
            ("latest", ["--latest", "2", "--target", "pump-1"], [2, 5]),
            ("combined", ["--target", "pump-1", "--label", "1", "--created-from",
                          "2026-12-01 09"], [2]),
        ]
        for name, args, ids in cases:
            with self.subTest(name):
                for fmt in ("--csv", "export"):
                    argv = (["rows", "--csv"] if fmt == "--csv" else ["export"])
                    r = tool(*argv, "--db", self.db, *args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(csv_ids(r.stdout), ids)

    def test_json_and_csv_carry_every_column_unchanged(self):
        stored = rig.read_rows(self.db)
        r = tool("rows", "--json", "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), stored)
        r = tool("rows", "--csv", "--db", self.db)
        got = list(csv.DictReader(io.StringIO(r.stdout)))
        self.assertEqual([{k: (int(v) if k in ("id", "Label") else v) for k, v in row.items()}
                          for row in got], stored)

    def test_table_is_aligned(self):
        r = tool("rows", "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 1 + len(FIXTURE))
        self.assertEqual(lines[0].split(), ["id", "StartTime", "EndTime", "target", "Label",
                                            "created_at", "x", "y", "z"])
        # Every row's created_at, x and z start where the header's do.
        head = lines[0]
        for line in lines[1:]:
            self.assertEqual(line.index("2026-12-0", head.index("Label")),
                             head.index("created_at"), line)
            self.assertEqual(line.index(TEXT), head.index(" x ") + 1, line)
            self.assertEqual(line.rindex(TEXT), head.rindex("z"), line)

    def test_export_has_one_numeric_column_per_axis_and_feature(self):
        out = os.path.join(rig.PI, "out", "rows.csv")
        os.makedirs(os.path.dirname(out))
        r = tool("export", "--db", self.db, "-o", out, "--id", "1")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertEqual(os.listdir(os.path.dirname(out)), ["rows.csv"])
        with open(out, newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["id", "StartTime", "EndTime", "target", "Label", "created_at"] +
                         ["%s_%s" % (a, n) for a in "xyz" for n in FEATURES])
        values = rows[1][6:]
        self.assertEqual([float(v) for v in values[:10]], [float(v) for v in TEXT.split(",")])
        # "1,abc,,4": a part that is not a number stays an empty cell in its own column.
        self.assertEqual(values[10:20], ["1", "", "", "4", "", "", "", "", "", ""])
        self.assertEqual([float(v) for v in values[20:]], [float(v) for v in TEXT.split(",")])

    def test_export_converts_parts_as_the_service_does(self):
        # Qt's C-locale float: blanks trimmed, nan kept, out of float range (1e+39) and
        # underflow to zero (1e-50) are not numbers; a denormal (1e-40) is.
        odd = "nan, 2.5 ,1e+39,1e-50,+3,.5,1.,-0,3.4e38,1e-40"
        db = os.path.join(rig.PI, "odd.db")
        make_db(db, [("s", "e", "t", 0, odd, "1,2,3,4,5,6,7,8,9,10,11", "", "2026-12-01")])
        r = tool("export", "--db", db)
        self.assertEqual(r.returncode, 0, r.stderr)
        cells = list(csv.reader(io.StringIO(r.stdout)))[1][6:]
        self.assertEqual(cells[:10], ["nan", "2.5", "", "", "+3", ".5", "1.", "-0", "3.4e38",
                                      "1e-40"])
        self.assertEqual(cells[10:20], [str(i) for i in range(1, 11)])
        self.assertEqual(cells[20:], [""] * 10)


def epoch(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


# Rows either side of 2026-12-10 (UTC), StartTime in epoch seconds.
EDGES = ["2026-12-09 23:59:59", "2026-12-10 00:00:00", "2026-12-10 23:59:59",
         "2026-12-11 00:00:00"]
# The schema the service keeps its alarm decisions in.
CREATE_ALARMS = ("CREATE TABLE AlarmReport (id INTEGER PRIMARY KEY AUTOINCREMENT, row_id INTEGER "
                 "NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, target TEXT NOT NULL, "
                 "startIds TEXT NOT NULL, endIds TEXT NOT NULL, typealarm INTEGER NOT NULL, "
                 "delivered INTEGER NOT NULL, model TEXT NOT NULL, pred_x REAL, pred_y REAL, "
                 "pred_z REAL, class INTEGER, score REAL)")


def epoch_db(path, scale=1, target="pump-1"):
    make_db(path, [(str(epoch(t) * scale), str(epoch(t) * scale + 60), target, i % 2, TEXT, TEXT,
                    TEXT, "2026-12-20 10:00:0%d" % i) for i, t in enumerate(EDGES)])


class EpochTimeTest(unittest.TestCase):
    """A date in --from/--to is an instant in UTC when StartTime holds epoch numbers."""

    def setUp(self):
        rig.reset_home()
        self.seconds = os.path.join(rig.PI, "s.db")
        self.millis = os.path.join(rig.PI, "ms.db")
        epoch_db(self.seconds)
        epoch_db(self.millis, 1000)

    def test_dates_choose_the_rows_of_their_instants(self):
        day = ["--from", "2026-12-10", "--to", "2026-12-10"]
        cases = [
            # name, database, arguments, ids
            ("a whole day", self.seconds, day, [2, 3]),
            ("a whole day, milliseconds", self.millis, day, [2, 3]),
            ("from an hour", self.seconds, ["--from", "2026-12-10 23"], [3, 4]),
            ("to a minute, with T", self.seconds, ["--to", "2026-12-10T00:00"], [1, 2]),
            ("to a second, Z", self.seconds, ["--to", "2026-12-09T23:59:59Z"], [1]),
            ("numbers stay numbers", self.seconds, ["--from", str(epoch(EDGES[1])), "--to",
                                                    str(epoch(EDGES[2]))], [2, 3]),
            ("with a target", self.seconds, ["--target", "pump-1", "--from", "2026-12-11"], [4]),
        ]
        for name, db, args, ids in cases:
            with self.subTest(name):
                for argv in (["rows", "--csv"], ["export"]):
                    r = tool(*argv, "--db", db, *args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(csv_ids(r.stdout), ids)
                r = tool("label", "1", "--dry-run", "--db", db, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("of %d matching rows" % len(ids), r.stdout)
                r = tool("trend", "--target", "pump-1", "--csv", "--db", db, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(csv_ids(r.stdout), ids)
        self.assertIn("UTC", tool("rows", "--help").stdout.split("--to")[0].split("--from")[1])

    def test_tables_show_the_instant_beside_the_number(self):
        for name, db, shown in (("seconds", self.seconds, "1796860800 (2026-12-10T00:00:00Z)"),
                                ("milliseconds", self.millis,
                                 "1796860800000 (2026-12-10T00:00:00Z)")):
            with self.subTest(name):
                for argv in (["rows"], ["label", "1", "--all", "--dry-run", "--verbose"]):
                    r = tool(*argv, "--db", db)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    lines = r.stdout.splitlines()
                    self.assertIn(shown, lines[2])  # row 2, the first second of the day
                    head = lines[0]
                    for line in lines[1:5]:
                        self.assertEqual(line.index("2026-12-20"), head.index("created_at"), line)
                # CSV keeps the stored value alone.
                rows = list(csv.DictReader(io.StringIO(tool("rows", "--csv", "--db", db).stdout)))
                self.assertEqual(rows[1]["StartTime"], shown.split()[0])


class DryRunTest(unittest.TestCase):
    def test_many_rows_are_counted_not_listed(self):
        rig.reset_home()
        db = os.path.join(rig.PI, "many.db")
        rows = [(str(1796860800 + i), "e", "pump-%d" % (i % 3), i % 4 if i % 3 else 0, TEXT,
                 TEXT, TEXT, "2026-12-20 10:00:00") for i in range(3000)]
        make_db(db, rows)
        expected = {}
        for r in rows:
            expected[(r[2], r[3])] = expected.get((r[2], r[3]), 0) + 1
        changing = sum(1 for r in rows if r[3] != 2)
        summary = "dry run: would change %d of 3000 matching rows to label 2" % changing
        for name, extra, listed in (("counts", [], 0), ("verbose", ["--verbose"], 20)):
            with self.subTest(name):
                r = tool("label", "2", "--all", "--dry-run", "--db", db, *extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.splitlines()
                self.assertLess(len(lines), 40)
                self.assertEqual(lines[-1], summary)
                ids = [int(m.group(1)) for m in re.finditer(r"^ *(\d+)  1796", r.stdout, re.M)]
                self.assertEqual(ids, list(range(1, listed + 1)))
                counts = {(t, int(lab)): int(n) for t, lab, n in
                          re.findall(r"^(pump-\d)\s+(\d)\S*(?: \S+)?\s+(\d+)$", r.stdout, re.M)}
                self.assertEqual(counts, expected)
        self.assertEqual({x["Label"] for x in rig.read_rows(db)}, {0, 1, 2, 3})


class ClassLabelTest(unittest.TestCase):
    """With a class table the labels are the table's (and 0); without one, 0 to 4."""

    def setUp(self):
        rig.reset_home()
        self.db = os.path.join(rig.PI, "f.db")
        make_db(self.db, fixture_rows())

    def test_labels_follow_the_class_table(self):
        for args in (["1", "healthy", "--alarm", "0"], ["3", "outer race", "--alarm", "3"],
                     ["-2", "odd", "--alarm", "1"]):
            self.assertEqual(tool("classes", "set", *args, "--db", self.db).returncode, 0)
        named = r"0 \(unlabelled\) or a label of the class table: -2 odd, 1 healthy, 3 outer race"
        cases = [
            # name, arguments, exit status, error pattern (None: done)
            ("a class", ["label", "3", "--id", "1"], 0, None),
            ("a negative class", ["label", "-2", "--id", "2"], 0, None),
            ("unlabelled", ["label", "0", "--id", "3"], 0, None),
            ("4 is no class here", ["label", "4", "--id", "4"], 1, "CLASS must be " + named),
            ("2 neither", ["label", "2", "--all", "--dry-run"], 1, "not '2'"),
            ("not a number", ["label", "two", "--all"], 1, named),
            ("filter by a class", ["rows", "--csv", "--label", "3"], 0, None),
            # The store would take a negative label for "any label": refused, nothing labelled.
            ("filter by a negative class", ["label", "1", "--label", "-2"], 1,
             "negative label"),
            ("filter by no class", ["rows", "--label", "4"], 1, "--label wants " + named),
        ]
        for name, args, status, pattern in cases:
            with self.subTest(name):
                r = tool(*args, "--db", self.db)
                self.assertEqual(r.returncode, status, r.stderr)
                if pattern:
                    self.assertRegex(r.stderr, r"^torvoctl: [^\n]*%s[^\n]*\n$" % pattern)
        self.assertEqual([x["Label"] for x in rig.read_rows(self.db)], [3, -2, 0, 0, 3, 0])
        self.assertEqual(csv_ids(tool("rows", "--csv", "--label", "3", "--db", self.db).stdout),
                         [1, 5])


class VersionAndOptionsTest(unittest.TestCase):
    def test_version_and_unknown_options(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "CMakeLists.txt")) as f:
            version = re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)
        r = tool("--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "torvoctl %s\n" % version, ""))
        cases = [
            ("rows", ["rows", "--colour"], "rows: unknown option '--colour'"),
            ("single dash", ["export", "-x"], "export: unknown option '-x'"),
            ("with a value", ["label", "1", "--all", "--bogus=3"], "label: unknown option "
                                                                   "'--bogus'"),
            ("trend", ["trend", "--target", "t", "--nope"], "trend: unknown option '--nope'"),
            ("missing value", ["rows", "--db"], "rows: missing value after '--db'"),
        ]
        for name, args, line in cases:
            with self.subTest(name):
                r = tool(*args)
                self.assertEqual((r.returncode, r.stderr), (1, "torvoctl: %s\n" % line))


class TrendTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.db = os.path.join(rig.PI, "t.db")

    def test_default_time_column(self):
        cases = [
            # name, StartTime values, default column
            ("epoch seconds", [str(epoch(t)) for t in EDGES], "StartTime"),
            ("epoch milliseconds", [str(epoch(t) * 1000) for t in EDGES], "StartTime"),
            ("ISO texts", ["2026-12-0%dT08:00:00" % (i + 1) for i in range(4)], "StartTime"),
            ("peer ids", ["s%d" % i for i in range(4)], "created_at"),
            ("ids and numbers", ["1796860800", "s1", "1796860900", "1796861000"], "created_at"),
            ("small counters", ["1", "2", "3", "4"], "created_at"),
        ]
        for name, starts, column in cases:
            with self.subTest(name):
                if os.path.exists(self.db):
                    os.remove(self.db)
                make_db(self.db, [(s, "e", "p", 0, TEXT, TEXT, TEXT, "2026-12-20 10:00:0%d" % i)
                                  for i, s in enumerate(starts)])
                r = tool("trend", "--target", "p", "--csv", "--db", self.db)
                self.assertEqual(r.returncode, 0, r.stderr)
                rows = list(csv.DictReader(io.StringIO(r.stdout)))
                self.assertEqual(len(rows), 4)
                self.assertIn(column, rows[0])

    def test_points_carry_the_alarm_their_row_raised(self):
        epoch_db(self.db)
        # Rows 1 to 3 raised alarms 0, 3 and 1 (row 2 twice: the later one counts); row 4 none.
        con = sqlite3.connect(self.db)
        con.execute(CREATE_ALARMS)
        con.executemany("INSERT INTO AlarmReport (row_id, target, startIds, endIds, typealarm, "
                        "delivered, model) VALUES (?, 'pump-1', 's', 'e', ?, 1, 'axis')",
                        [(1, 0), (2, 2), (2, 3), (3, 1)])
        con.commit()
        con.close()
        alarms = {1: 0, 2: 3, 3: 1, 4: None}
        r = tool("trend", "--target", "pump-1", "--csv", "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = {int(x["id"]): (int(x["typealarm"]) if x["typealarm"] else None)
               for x in csv.DictReader(io.StringIO(r.stdout))}
        self.assertEqual(got, alarms)
        r = tool("trend", "--target", "pump-1", "--json", "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual({p["id"]: p["typealarm"] for p in json.loads(r.stdout)}, alarms)
        table = tool("trend", "--target", "pump-1", "--db", self.db).stdout.splitlines()
        self.assertEqual([line.split()[-1] for line in table[2:]], ["0", "3", "1", "-"])

        # The picture rings points by alarm type: the ring of type 0 is the one blue on it.
        blue = b"\x1f\x77\xb4"

        def blue_pixels(png):
            _, _, rows = pngcheck.decode(png)
            return sum(row[i:i + 3] == blue for row in rows for i in range(0, len(row), 3))

        png = os.path.join(rig.PI, "ringed.png")
        r = tool("trend", "--target", "pump-1", "--png", png, "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        ringed = blue_pixels(png)
        rig.sql("DELETE FROM AlarmReport WHERE typealarm = 0", db_path=self.db)
        r = tool("trend", "--target", "pump-1", "--png", png, "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(ringed, 12)  # three panels and the legend
        self.assertEqual(blue_pixels(png), 0)


class LabelTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.db = os.path.join(rig.PI, "f.db")
        make_db(self.db, fixture_rows())

    def labels(self):
        return [r["Label"] for r in rig.read_rows(self.db)]

    def test_ids_filters_and_dry_run(self):
        r = tool("label", "4", "--db", self.db, "--target", "pump-1", "--dry-run")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("would change 3 of 3 matching rows to label 4", r.stdout)
        self.assertEqual(self.labels(), [0, 1, 2, 0, 3, 0])
        r = tool("label", "2", "--db", self.db, "--id", "1", "--id", "3", "--id", "4")
        self.assertEqual(r.stdout, "changed 2 of 3 matching rows to label 2\n")
        self.assertEqual(self.labels(), [2, 1, 2, 2, 3, 0])
        r = tool("label", "0", "--db", self.db, "--label", "2", "--created-to", "2026-12-01")
        self.assertEqual(r.stdout, "changed 1 of 1 matching rows to label 0\n")
        self.assertEqual(self.labels(), [0, 1, 2, 2, 3, 0])
        r = tool("label", "4", "--db", self.db, "--target", "pump-1", "--latest", "2")
        self.assertEqual(r.stdout, "changed 2 of 2 matching rows to label 4\n")
        self.assertEqual(self.labels(), [0, 4, 2, 2, 4, 0])
        r = tool("label", "2", "--db", self.db, "--all")
        self.assertEqual(r.stdout, "changed 4 of 6 matching rows to label 2\n")
        self.assertTrue(rig.integrity_ok(self.db))

    def test_label_while_the_service_analyses_a_burst(self):
        per = 24
        names = []
        for i in range(2 * per):
            names.append("b%02d.bin" % i)
            rig.write_class_file(names[-1], 1 + i % 3, seed=i, n=8000)
        with rig.Service() as svc:
            burst = subprocess.Popen(
                [sys.executable, "-c",
                 "import sys, rig\n"
                 "for i, n in enumerate(sys.argv[1:]):\n"
                 "    rig.send_command(rig.analysis_command(n, 'A' if i % 2 == 0 else 'B', "
                 "'s%d' % i, 'e'), linger=0)\n"] + names,
                env=dict(os.environ))
            changed = 0
            runs = 0
            deadline = time.monotonic() + 120 * rig.TIMEOUT_SCALE
            while burst.poll() is None or len(rig.read_rows()) < 2 * per:
                self.assertLess(time.monotonic(), deadline, "burst not stored in time")
                r = tool("label", "2", "--target", "A", "--label", "0")
                runs += 1
                if r.returncode == 1 and re.search("unknown target|no row matches", r.stderr):
                    continue  # no unlabelled row of A stored since the last run
                self.assertEqual(r.returncode, 0, r.stderr)
                changed += int(re.match(r"changed (\d+) of", r.stdout).group(1))
                self.assertTrue(svc.alive())
            self.assertEqual(burst.wait(), 0)
            rows = rig.wait_rows(2 * per, timeout=120)
            # A file goes just after its row is committed, so the last ones may still be there.
            left = lambda: [n for n in names if os.path.exists(os.path.join(rig.DATA_DIR, n))]
            try:
                rig.wait_until(lambda: not left(), timeout=120,
                               message="every analysed file deleted")
            except AssertionError:
                said = [line for line in svc.stderr().splitlines()
                        if any(n in line for n in left())]
                raise AssertionError("files kept: %s\n%s" % (left(), "\n".join(said[-20:])))
        self.assertGreater(runs, 1)
        self.assertEqual(len(rows), 2 * per)  # no insert lost
        self.assertEqual(sorted(r["StartTime"] for r in rows), sorted("s%d" % i
                                                                     for i in range(2 * per)))
        self.assertTrue(all(r["Label"] == 0 for r in rows if r["target"] == "B"))
        self.assertTrue(all(r["Label"] in (0, 2) for r in rows if r["target"] == "A"))
        self.assertEqual(changed, sum(r["Label"] == 2 for r in rows))
        self.assertTrue(rig.integrity_ok())


class StatusTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_json_fields_with_the_service_running(self):
        with rig.Service() as svc:
            for i, target in enumerate(["p1", "p1", "p2"]):
                rig.write_class_file("s%d.bin" % i, 1, seed=i)
                rig.send_command(rig.analysis_command("s%d.bin" % i, target), linger=0)
            rig.wait_rows(3)
            rig.sql("UPDATE RamdomForestFeatureValue SET Label = 3 WHERE target = 'p2'")
            stale = rig.write_class_file("late/old.bin", 1, seed=9)
            os.utime(stale, (time.time() - 300, time.time() - 300))
            r = tool("status", "--json", "--model-dir", svc.workdir, "--log-dir", svc.log_dir())
            self.assertEqual(r.returncode, 0, r.stderr)
            s = json.loads(r.stdout)
            self.assertTrue(s["service"]["listening"])
            self.assertTrue(s["service"]["held_by_service"])
            self.assertIn(svc.pid, [h["pid"] for h in s["service"]["holders"]])
            db = s["database"]
            self.assertEqual((db["path"], db["rows"], db["labelled_rows"]), (rig.DB_PATH, 3, 1))
            self.assertEqual(db["rows_per_label"], {"0": 2, "3": 1})
            self.assertEqual(db["rows_per_target"], {"p1": 2, "p2": 1})
            created = sorted(r["created_at"] for r in rig.read_rows())
            self.assertEqual((db["first_created_at"], db["last_created_at"]),
                             (created[0], created[-1]))
            self.assertEqual([f["present"] for f in s["model"]["files"]], [False] * 3)
            data = s["data_files"]
            self.assertEqual((data["waiting"], data["oldest"], data["stale"]),
                             (1, "late/old.bin", True))
            self.assertGreaterEqual(data["oldest_age_seconds"], 299)
            self.assertTrue(s["logs"]["present"])
            self.assertGreater(s["logs"]["size_bytes"], 0)
            text = tool("status", "--model-dir", svc.workdir, "--log-dir", svc.log_dir()).stdout
            self.assertIn("listening on 127.0.0.1:2026", text)
            self.assertIn("older than a minute", text)
        r = tool("status", "--json")
        self.assertEqual((r.returncode, r.stderr), (2, NOTHING_LISTENS))
        self.assertFalse(json.loads(r.stdout)["service"]["listening"])
        self.assertEqual(json.loads(r.stdout)["service"]["bound"], [])
        r = tool("status")
        self.assertEqual((r.returncode, r.stderr), (2, NOTHING_LISTENS))
        self.assertIn("nothing listens", r.stdout)

    def test_bind_address_narrows_the_port(self):
        rig.reset_home()
        svc = rig.Service()
        svc.write_settings("bind_address = 127.0.0.1\n")
        with svc.start():
            r = tool("status", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            s = json.loads(r.stdout)["service"]
            self.assertEqual((s["bound"], s["listening"]), (["127.0.0.1:2026"], True))
            self.assertIn("  bound     127.0.0.1:2026\n", tool("status").stdout)
            # Nothing answers on the box's other addresses.
            with socket.socket() as other:
                other.settimeout(5)
                self.assertNotEqual(other.connect_ex(("127.0.0.2", rig.COMMAND_PORT)), 0)

    def test_bound_addresses_and_the_running_version(self):
        rig.reset_home()
        svc = rig.Service()
        with svc.start():
            s = json.loads(tool("status", "--json").stdout)["service"]
            # Every address, IPv4 and IPv6 in one socket, as ever; the version as the running
            # executable names it.
            self.assertEqual(s["bound"], ["[::]:2026"])
            self.assertIn("  bound     [::]:2026 (every address)\n", tool("status").stdout)
            if rig.EMULATOR:
                return  # /proc/<pid>/exe is the emulator there
            version = subprocess.run([svc.binary, "--version"], capture_output=True, text=True,
                                     check=True).stdout.split()[1]
            self.assertEqual((s["version"], s["installed_version"], s["version_differs"]),
                             (version, version, False))
            self.assertIn("  version   %s\n" % version, tool("status").stdout)
            # An upgrade puts a new program in its place; the running one is the old still.
            with open(svc.binary, "rb") as f:
                image = f.read()
            mark = b"@(#)TorvoCalculation " + version.encode() + b"\0"
            self.assertEqual(image.count(mark), 1)
            newer = svc.binary + ".new"
            with open(newer, "wb") as f:
                f.write(image.replace(mark, b"@(#)TorvoCalculation 9.9.9\0"))
            os.chmod(newer, 0o755)
            os.rename(newer, svc.binary)
            r = tool("status", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            s = json.loads(r.stdout)["service"]
            self.assertEqual((s["version"], s["installed_version"], s["version_differs"]),
                             (version, "9.9.9", True))
            self.assertIn("  version   %s -- WARNING: the installed program is 9.9.9; restart the "
                          "service to run it" % version, tool("status").stdout)

    def test_a_foreign_listener_is_not_the_service(self):
        # Another program took the port: it answers connections as the service would.
        with socket.socket() as foreign:
            foreign.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            foreign.bind(("0.0.0.0", rig.COMMAND_PORT))
            foreign.listen(8)
            text = tool("status").stdout
            self.assertNotIn("listening on", text)
            self.assertRegex(text, r"NOT listening: 127.0.0.1:2026 is held by another program, "
                             r"\S+ \(pid %d\)" % os.getpid())
            s = json.loads(tool("status", "--json").stdout)["service"]
            self.assertEqual((s["listening"], s["port_open"], s["held_by_service"]),
                             (False, True, False))
            self.assertEqual([h["pid"] for h in s["holders"]], [os.getpid()])
            # A user who may not look into root's processes is told so, not "listening". That
            # user runs a copy it can read, from a folder it can read, without settings.
            nobodys_tool = rig.shared_copy(TOOL)
            nobodys_dir = os.path.dirname(nobodys_tool)
            nobodys_env = dict(os.environ,
                               TORVO_ANALYSIS_CONF=os.path.join(nobodys_dir, "no-analysis.conf"))
            as_nobody = lambda *args: subprocess.run(
                rig.EMULATOR + [nobodys_tool] + list(args), capture_output=True, text=True,
                timeout=60, stdin=subprocess.DEVNULL, cwd=nobodys_dir, env=nobodys_env,
                preexec_fn=lambda: (os.setgroups([]), os.setgid(65534), os.setuid(65534)))
            self.assertRegex(as_nobody("status").stdout, r"something listens on 127.0.0.1:2026, "
                             r"but whose socket it is cannot be seen")
            s = json.loads(as_nobody("status", "--json").stdout)["service"]
            self.assertEqual((s["listening"], s["held_by_service"], s["holders"]),
                             (True, None, []))


class TrainTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_train_prints_the_headline_of_the_services_report(self):
        with rig.Service() as svc:
            for cls in (1, 2, 3):
                for i in range(6):
                    name = "t%d_%d.bin" % (cls, i)
                    rig.write_class_file(name, cls, seed=100 * cls + 10 * i)
                    rig.send_command(rig.analysis_command(name, "c%d" % cls), linger=0)
            rig.wait_rows(18, timeout=60)
            for cls in (1, 2, 3):
                self.assertEqual(tool("label", cls, "--target", "c%d" % cls).returncode, 0)
            r = tool("train", "--model-dir", svc.workdir, "--report-from", svc.stdout_path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")  # not on a terminal: no progress
            accuracy = re.findall(r"测试集总准确率: ([0-9.]+)", svc.stdout())
            self.assertEqual(len(accuracy), 1)
            recall = ", ".join("%s %s (%s/%s)" % (c, share, hits, n) for c, hits, n, share in
                               re.findall(r"  类别 (\d+): (\d+)/(\d+) \(([0-9.]+)\)",
                                          svc.stdout()))
            self.assertRegex(recall, r"^1 .*, 2 .*, 3 ")
            self.assertRegex(r.stdout, r"^trained from 18 labelled rows \(54 samples: \d+ to "
                             r"train, \d+ to test\): 100 trees over 10 features in [0-9.]+ s, "
                             r"test accuracy %s\nrecall per class in that test share: %s\n"
                             r"that test share .* optimistic; torvoctl evaluate --group target "
                             r".*\n$" % (re.escape(accuracy[0]), re.escape(recall)))
            s = json.loads(tool("status", "--json", "--model-dir", svc.workdir).stdout)
            self.assertEqual((s["model"]["usable"], s["model"]["trees"]), (True, 100))
            # Without the report the headline still gives rows and trees; on a terminal it
            # shows its progress there.
            status, out, err = on_terminal(["train", "--model-dir", svc.workdir])
            self.assertEqual(status, 0, err)
            self.assertIn("trained from 18 labelled rows: 100 trees", out)
            # The accuracy comes from the training's record, not from a report it read.
            self.assertIn(", test accuracy %s\n" % re.findall(r"测试集总准确率: ([0-9.]+)",
                                                               svc.stdout())[-1], out)
            self.assertIn("\rtraining on 18 labelled rows: 0 s elapsed", err)
            # A training that fails leaves the files alone; the report says so at once.
            # (Only samples holding nan are labelled: the service drops them all.)
            self.assertEqual(tool("label", 0, "--all").returncode, 0)
            nan = ",".join(["nan"] * 10)
            rig.sql(INSERT, ("s", "e", "broken", 1, nan, nan, nan, "2026-12-20 00:00:00"))
            before = [os.stat(os.path.join(svc.workdir, f)).st_mtime_ns
                      for f in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat")]
            r = tool("train", "--model-dir", svc.workdir, "--report-from", svc.stdout_path,
                     "--timeout", 60)
            self.assertEqual(r.returncode, 2, r.stdout)
            self.assertRegex(r.stderr, r"^torvoctl: the service's training failed: \[train\] "
                             r"X is nil\n$")
            self.assertEqual([os.stat(os.path.join(svc.workdir, f)).st_mtime_ns
                              for f in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat")],
                             before)

    def test_nothing_listening_and_nothing_labelled(self):
        make_db(rig.DB_PATH, fixture_rows())
        r = tool("train", "--model-dir", rig.PI)
        self.assertEqual(r.returncode, 2)
        self.assertRegex(r.stderr, r"^torvoctl: nothing listens on 127.0.0.1:2026 .*\n$")
        rig.sql("UPDATE RamdomForestFeatureValue SET Label = 0")
        r = tool("train", "--model-dir", rig.PI)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no labelled rows", r.stderr)


# Text a LAN peer can store: terminal controls, a formula, bytes that are not UTF-8.
EVIL_TARGET = "pump\x1b]0;owned\x07\x1b[2J\r\x9bX"
EVIL_START = "=HYPERLINK(\"http://x\")"
EVIL_END = "@SUM(1+1)\r\n"
NOT_UTF8 = b"p\xff\xfe\x1b[1m"


class PeerTextTest(unittest.TestCase):
    """Stored peer text never reaches a terminal raw, a spreadsheet as a formula, or JSON as
    anything but valid UTF-8."""

    def setUp(self):
        rig.reset_home()
        make_db(rig.DB_PATH, fixture_rows() + [(EVIL_START, EVIL_END, EVIL_TARGET, 1, TEXT,
                                                TEXT, TEXT, "2026-12-04 10:00:00")])
        rig.sql("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, Label, x, y, "
                "z, created_at) VALUES (CAST(? AS TEXT), 'e', CAST(? AS TEXT), 0, ?, ?, ?, "
                "'2026-12-05 10:00:00')", (b"-1+" + NOT_UTF8, NOT_UTF8, TEXT, TEXT, TEXT))
        # A data file waiting under a name a peer chose.
        rig.write_vibration_file("late\x1b[2J\r.bin", [0.0] * 20)

    def assert_shown_safely(self, data):
        text = data.decode("utf-8")  # valid UTF-8, or this raises
        for c in text:
            self.assertFalse((ord(c) < 0x20 and c != "\n") or 0x7f <= ord(c) <= 0x9f,
                             "raw control %r in %r" % (c, text))

    def test_human_readable_outputs_write_control_characters_out(self):
        cases = [
            ("rows table", ["rows"]),
            ("label dry run", ["label", "2", "--all", "--dry-run"]),
            ("status", ["status"]),  # no service here: exits 2, after the whole report
            ("trend table", ["trend", "--target", EVIL_TARGET]),
            ("trend picture line", ["trend", "--target", EVIL_TARGET, "--png",
                                    os.path.join(rig.PI, "t.png")]),
            ("error naming the targets", ["rows", "--target", "nope"]),
            ("trend error naming the targets", ["trend", "--target", "nope"]),
            ("rows csv", ["rows", "--csv"]),
            ("export", ["export"]),
            ("trend csv", ["trend", "--target", EVIL_TARGET, "--csv"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                r = subprocess.run(rig.EMULATOR + [TOOL] + args, capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=300)
                self.assertIn(r.returncode, (0, 1, 2) if name == "status" else (0, 1), r.stderr)
                self.assert_shown_safely(r.stdout)
                self.assert_shown_safely(r.stderr)
        r = tool("rows", "--id", "7")
        self.assertIn("pump\\x1b]0;owned\\x07\\x1b[2J\\r\\u009bX", r.stdout)

    def test_csv_cells_are_no_formulas(self):
        for name, args in (("rows csv", ["rows", "--csv"]), ("export", ["export"])):
            with self.subTest(name):
                r = tool(*args, "--id", "7", "--id", "8")
                self.assertEqual(r.returncode, 0, r.stderr)
                rows = list(csv.DictReader(io.StringIO(r.stdout)))
                self.assertEqual(rows[0]["StartTime"], "'" + EVIL_START)
                self.assertEqual(rows[0]["EndTime"], "'@SUM(1+1)\\r\\n")
                self.assertEqual(rows[1]["StartTime"], "'-1+p\\xff\\xfe\\x1b[1m")
        # Numbers stay numbers, whatever their sign.
        rig.sql("UPDATE RamdomForestFeatureValue SET StartTime = '-5' WHERE id = 1")
        r = tool("rows", "--csv", "--id", "1")
        self.assertEqual(next(csv.DictReader(io.StringIO(r.stdout)))["StartTime"], "-5")

    def test_json_escapes_and_stays_utf8(self):
        r = subprocess.run(rig.EMULATOR + [TOOL, "rows", "--json", "--id", "7", "--id", "8"],
                           capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_shown_safely(r.stdout)
        rows = json.loads(r.stdout.decode("utf-8"))
        self.assertEqual((rows[0]["target"], rows[0]["StartTime"], rows[0]["EndTime"]),
                         (EVIL_TARGET, EVIL_START, EVIL_END))
        self.assertEqual(rows[1]["target"], "p\ufffd\ufffd\x1b[1m")
        s = subprocess.run(rig.EMULATOR + [TOOL, "status", "--json"], capture_output=True,
                           timeout=300)
        self.assertIn(EVIL_TARGET, json.loads(s.stdout.decode("utf-8"))["database"]
                      ["rows_per_target"])


class BadInputTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.good = os.path.join(rig.PI, "good.db")
        make_db(self.good, fixture_rows())
        self.notable = os.path.join(rig.PI, "notable.db")
        con = sqlite3.connect(self.notable)
        con.execute("CREATE TABLE other(a)")
        con.close()
        self.garbage = os.path.join(rig.PI, "garbage.db")
        with open(self.garbage, "wb") as f:
            f.write(b"not a database at all, " * 100)
        self.missing = os.path.join(rig.PI, "missing", "f.db")
        self.outdir = os.path.join(rig.PI, "out")
        os.makedirs(self.outdir)

    def test_each_bad_input_gives_its_line_and_status(self):
        out = os.path.join(self.outdir, "x.csv")
        cases = [
            # name, arguments, exit status, error pattern
            ("missing db, rows", ["rows", "--db", self.missing], 2, r"no feature database at"),
            ("missing db, label", ["label", "1", "--id", "1", "--db", self.missing], 2,
             r"no feature database at"),
            ("missing db, export", ["export", "--db", self.missing, "-o", out], 2,
             r"no feature database at"),
            ("missing db, status", ["status", "--db", self.missing], 2, r"no feature database"),
            ("missing db, train", ["train", "--db", self.missing], 2, r"no feature database"),
            ("db is a directory", ["rows", "--db", self.outdir], 2, r"is not a file"),
            ("db without the table", ["rows", "--db", self.notable], 2,
             r"has no table RamdomForestFeatureValue"),
            ("label, db without the table", ["label", "1", "--all", "--db", self.notable], 2,
             r"has no table"),
            ("not a database", ["export", "--db", self.garbage], 2, r"not a database"),
            ("label above 4", ["label", "5", "--all", "--db", self.good], 1, r"0 to 4"),
            ("label not a number", ["label", "two", "--all", "--db", self.good], 1, r"0 to 4"),
            ("negative label", ["label", "-1", "--all", "--db", self.good], 1, r"-1"),
            ("filter label above 4", ["rows", "--label", "9", "--db", self.good], 1, r"0 to 4"),
            ("label without a choice", ["label", "1", "--db", self.good], 1, r"--id or a filter"),
            ("unknown id", ["label", "1", "--id", "1", "--id", "77", "--db", self.good], 1,
             r"no row with id 77"),
            ("unknown target", ["rows", "--target", "nope", "--db", self.good], 1,
             r"unknown target 'nope' .*pump-1"),
            ("unknown target, export", ["export", "--target", "nope", "--db", self.good,
                                        "-o", out], 1, r"unknown target"),
            ("nothing matches", ["rows", "--label", "4", "--db", self.good], 1,
             r"no row matches"),
            ("nothing matches, export", ["export", "--label", "4", "--db", self.good, "-o", out],
             1, r"no row matches"),
            ("nothing matches, label", ["label", "1", "--label", "4", "--db", self.good], 1,
             r"no row matches"),
            ("bad created time", ["rows", "--created-from", "yesterday", "--db", self.good], 1,
             r"--created-from wants"),
            ("bad limit", ["rows", "--limit", "0", "--db", self.good], 1, r"--limit wants"),
            ("unwritable output", ["export", "--db", self.good, "-o",
                                   os.path.join(self.outdir, "no", "x.csv")], 2,
             r"cannot write .*no/x.csv"),
            ("output over a directory", ["rows", "--csv", "--db", self.good, "-o", self.outdir],
             2, r"cannot write"),
            ("unknown option", ["rows", "--colour", "--db", self.good], 1, r"colour"),
            # An unset shell variable is an empty value, never "no filter".
            ("empty --from, label", ["label", "2", "--from", "", "--db", self.good], 1,
             r"--from is given an empty value"),
            ("empty --to, label dry run", ["label", "2", "--to", "", "--dry-run", "--db",
                                           self.good], 1, r"--to is given an empty value"),
            ("empty --target, rows", ["rows", "--target", "", "--db", self.good], 1,
             r"--target is given an empty value"),
            ("empty --created-from, export", ["export", "--created-from", "", "--db", self.good,
                                              "-o", out], 1, r"--created-from is given an empty"),
            ("second --id empty, label", ["label", "2", "--id", "1", "--id", "", "--db",
                                          self.good], 1, r"--id is given an empty value"),
        ]
        before = rig.read_rows(self.good)
        for name, args, status, pattern in cases:
            with self.subTest(name):
                r = tool(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertRegex(r.stderr, r"^torvoctl: [^\n]*%s[^\n]*\n$" % pattern)
                self.assertFalse(os.path.exists(self.missing))
                self.assertFalse(os.path.exists(os.path.dirname(self.missing)))
                self.assertEqual(os.listdir(self.outdir), [])
        self.assertEqual(rig.read_rows(self.good), before)

    def test_an_output_never_replaces_what_it_must_not(self):
        # Device nodes of the test's own (a tmpfs allows them): never the system's.
        dev = os.path.join(rig.scratch_dir(), "dev")
        os.makedirs(dev, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", dev], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", dev])
        null, full, fifo = (os.path.join(dev, n) for n in ("null", "full", "fifo"))
        try:
            os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
            nodes = True
        except PermissionError:  # not even a user namespace's root may make device nodes
            nodes = False
        os.mkfifo(fifo)
        stdout = os.path.join(dev, "stdout")
        os.symlink("/proc/self/fd/1", stdout)
        hard = os.path.join(self.outdir, "hard.db")
        os.link(self.good, hard)
        soft = os.path.join(rig.PI, "soft.db")
        os.symlink(self.good, soft)
        # A writer keeps its journal open, as the running service does.
        writer = sqlite3.connect(self.good)
        self.addCleanup(writer.close)
        writer.execute("PRAGMA journal_mode=WAL")
        writer.execute("UPDATE RamdomForestFeatureValue SET Label = Label")
        writer.commit()
        wal = self.good + "-wal"
        self.assertTrue(os.path.exists(wal))
        probe = rig.write_class_file("probe.bin", 1, seed=3, n=2000)
        cases = [
            # name, arguments, exit status, error pattern (None: no error)
            ("-o the database", ["export", "-o", self.good], 2, r"is the feature database"),
            ("-o its -wal", ["rows", "--csv", "-o", wal], 2, r"journal file of the feature"),
            ("-o its -journal, not there yet", ["rows", "-o", self.good + "-journal"], 2,
             r"journal file"),
            ("-o a hard link to it", ["export", "-o", hard], 2, r"is the feature database"),
            ("-o a link to it", ["rows", "--json", "-o", soft], 2, r"is the feature database"),
            ("--png the database", ["trend", "--target", "pump-1", "--png", self.good], 2,
             r"is the feature database"),
            ("--png its -wal", ["inspect", probe, "--png", wal], 2, r"journal file"),
            ("-o a null device", ["export", "-o", null], 0, None),
            ("-o a full device", ["rows", "--csv", "-o", full], 2, r"No space left"),
            ("--png a null device", ["inspect", probe, "--png", null], 0, None),
            ("--png a full device", ["trend", "--target", "pump-1", "--png", full], 2,
             r"No space left"),
            ("-o a FIFO nobody reads", ["export", "-o", fifo], 2, r"no process reads it"),
        ]
        before = rig.read_rows(self.good)
        kinds = {p: stat.S_IFMT(os.lstat(p).st_mode) for p in (null, full, fifo)
                 if os.path.lexists(p)}
        in_dev = sorted(os.listdir(dev))
        for name, args, status, pattern in cases:
            with self.subTest(name):
                if "device" in name and not nodes:
                    self.skipTest("no device nodes can be made here")
                r = tool(*args, "--db", self.good)
                self.assertEqual(r.returncode, status, r.stderr)
                if pattern:
                    self.assertRegex(r.stderr, r"^torvoctl: [^\n]*%s[^\n]*\n$" % pattern)
                self.assertEqual(rig.read_rows(self.good), before)
                self.assertTrue(rig.integrity_ok(self.good))
                self.assertEqual({p: stat.S_IFMT(os.lstat(p).st_mode) for p in kinds}, kinds)
                self.assertEqual(os.listdir(self.outdir), ["hard.db"])
                self.assertEqual(sorted(os.listdir(dev)), in_dev)
        # /dev/stdout is standard output, however it is connected.
        r = tool("rows", "--csv", "--id", "2", "--db", self.good, "-o", stdout)
        self.assertEqual((r.returncode, csv_ids(r.stdout)), (0, [2]), r.stderr)
        self.assertTrue(os.path.islink(stdout))

    def test_help_lists_options(self):
        for cmd, option in (("status", "--json"), ("rows", "--created-from"), ("label", "--dry-run"),
                            ("train", "--timeout"), ("export", "--output")):
            with self.subTest(cmd):
                r = tool(cmd, "--help")
                self.assertEqual(r.returncode, 0)
                self.assertIn(option, r.stdout)


if __name__ == "__main__":
    if not TOOL:
        print("TORVOCTL_BINARY is not set")
        raise SystemExit(2)
    rig.main()

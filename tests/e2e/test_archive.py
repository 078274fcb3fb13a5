"""Kept waveforms with the real service: the data file of every alarm and of every Nth file of a
target moves into the archive folder once its row is stored, recorded in WaveformArchive; the
others are deleted as before; the byte budget gives up the oldest samples first; a kill -9 in a
burst never leaves a record without its file; `torvoctl inspect --row` reads a kept file."""

import json
import os
import subprocess
import threading
import unittest

import rig

ARCHIVE = os.path.join(rig.STREAM, "archive")
TOOL = os.environ.get("TORVOCTL_BINARY", "")


def analyse(name, target):
    rig.send_command(rig.analysis_command(name, target), linger=0)


def analyse_and_wait(name, target):
    """One file at a time: the next is sent once this one has left the data directory and the
    archive is settled."""
    path = os.path.join(rig.DATA_DIR, name)
    analyse(name, target)
    rig.wait_until(lambda: not os.path.exists(path), timeout=60, message="%s handled" % name)
    wait_settled()


def wait_settled():
    """A kept file leaves the data directory before its record is written, and a file the
    budget gives up goes after its record: waits until the records name the folder's files."""
    rig.wait_until(lambda: sorted(name for name, _, _ in records().values()) == kept_files(),
                   timeout=60, message="the records to match the kept files")


def tool(svc, *args):
    env = dict(os.environ, TORVO_ANALYSIS_CONF=svc.settings_path)
    return subprocess.run(rig.EMULATOR + [TOOL, args[0], "--db", rig.DB_PATH] + list(args[1:]),
                          capture_output=True, text=True, timeout=300, env=env)


def records():
    """{row_id: (name, size, reason)} as the table holds them."""
    if not rig.sql("SELECT name FROM sqlite_master WHERE name='WaveformArchive'"):
        return {}
    return {r[0]: (r[1], r[2], r[3]) for r in
            rig.sql("SELECT row_id, name, size, reason FROM WaveformArchive")}


def kept_files():
    return sorted(os.listdir(ARCHIVE)) if os.path.isdir(ARCHIVE) else []


def row_ids_by_target():
    ids = {}
    for r in rig.read_rows():
        ids.setdefault(r["target"], []).append(r["id"])
    return ids


class ArchiveTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        os.makedirs(ARCHIVE)

    def assert_records_match_files(self):
        """Every record names a file of its size that is there, and no file is unrecorded."""
        recs = records()
        self.assertEqual(sorted(name for name, _, _ in recs.values()), kept_files())
        for name, size, _ in recs.values():
            self.assertEqual(os.path.getsize(os.path.join(ARCHIVE, name)), size)

    def test_alarms_and_every_nth_file_kept_the_others_deleted(self):
        svc = rig.Service()
        svc.write_settings("archive_every = 3\n")
        with rig.AlarmListener(), svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            # No model: nothing is decided, so only the samples are kept.
            order = ["a", "a", "b", "a", "b", "a", "b", "a"]
            for i, target in enumerate(order):
                rig.write_class_file("f%d.bin" % i, 1, seed=i)
                analyse_and_wait("f%d.bin" % i, target)
            ids = row_ids_by_target()
            self.assertEqual(len(ids["a"]), 5)
            samples = {ids["a"][2]: "%d_f3.bin" % ids["a"][2],
                       ids["b"][2]: "%d_f6.bin" % ids["b"][2]}
            self.assertEqual({k: (v[0], v[2]) for k, v in records().items()},
                             {k: (v, "sample") for k, v in samples.items()})
            self.assertEqual(sorted(os.listdir(rig.DATA_DIR)),
                             ["RamdomForestFeatureValue.db", "RamdomForestFeatureValue.db-shm",
                              "RamdomForestFeatureValue.db-wal"])
            self.assert_records_match_files()
            self.assertNotIn("not archived", svc.stderr())

            # With a model every file is decided; one that raises an alarm is kept.
            rig.prediction_with_a_model(svc)
            rig.write_class_file("alarm.bin", 3, seed=40)
            analyse_and_wait("alarm.bin", "c")
            row = rig.sql("SELECT id FROM RamdomForestFeatureValue WHERE target='c'")[0][0]
            kind = rig.sql("SELECT typealarm FROM AlarmReport WHERE row_id=?", (row,))[0][0]
            self.assertGreater(kind, 0)
            self.assertEqual(records()[row], ("%d_alarm.bin" % row,
                                              os.path.getsize(os.path.join(
                                                  ARCHIVE, "%d_alarm.bin" % row)), "alarm"))
            self.assert_records_match_files()
            if TOOL:
                def waveforms():
                    listed = json.loads(tool(svc, "alarms", "--json").stdout)
                    return {e["row_id"]: e["waveform"] for e in listed}

                self.assertEqual(waveforms(), {row: os.path.join(ARCHIVE, "%d_alarm.bin" % row)})
                rig.sql("DELETE FROM WaveformArchive WHERE row_id=?", (row,))
                self.assertEqual(waveforms(), {row: None})

    def test_without_the_folder_every_file_is_deleted_as_before(self):
        os.rmdir(ARCHIVE)
        svc = rig.Service()
        svc.write_settings("archive_every = 1\n")
        with svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            rig.write_class_file("x.bin", 1, seed=1)
            analyse_and_wait("x.bin", "t")
            svc.wait_stderr(r'Data file not archived, deleted instead: "x.bin" "cannot open the '
                            r'archive folder')
            self.assertEqual(records(), {})
            self.assertFalse(os.path.exists(ARCHIVE))
        self.assert_no_archive_table()

    def test_a_budget_of_zero_keeps_nothing_and_leaves_the_database_as_before(self):
        svc = rig.Service()
        svc.write_settings("archive_every = 1\narchive_bytes = 0\n")
        with svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            for i in range(3):
                rig.write_class_file("z%d.bin" % i, 1, seed=i)
                analyse_and_wait("z%d.bin" % i, "t")
            self.assertEqual(len(rig.read_rows()), 3)
        self.assertEqual(kept_files(), [])
        self.assertNotIn("archived", svc.stderr())
        self.assert_no_archive_table()

    def assert_no_archive_table(self):
        self.assertEqual(rig.sql("SELECT name FROM sqlite_master WHERE name='WaveformArchive'"),
                         [])

    def test_the_budget_gives_up_the_oldest_files(self):
        rig.write_class_file("probe.bin", 1, seed=0)
        size = os.path.getsize(os.path.join(rig.DATA_DIR, "probe.bin"))
        os.remove(os.path.join(rig.DATA_DIR, "probe.bin"))
        svc = rig.Service()
        svc.write_settings("archive_every = 1\narchive_bytes = %d\n" % (size * 5 // 2))
        with svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            for i in range(5):
                rig.write_class_file("b%d.bin" % i, 1, seed=i)
                analyse_and_wait("b%d.bin" % i, "t")
            ids = [r["id"] for r in rig.read_rows()]
            self.assertEqual(kept_files(), sorted(["%d_b3.bin" % ids[3], "%d_b4.bin" % ids[4]]))
            self.assert_records_match_files()
            if TOOL:
                status = tool(svc, "status", "--json")
                archive = json.loads(status.stdout)["archive"]
                self.assertEqual((archive["dir"], archive["files"], archive["size_bytes"],
                                  archive["budget_bytes"], archive["oldest_row"]),
                                 (ARCHIVE, 2, 2 * size, size * 5 // 2, ids[3]))
                line = [x for x in tool(svc, "status").stdout.splitlines()
                        if x.startswith("archive ")]
                self.assertEqual(len(line), 1, line)
                self.assertRegex(line[0], r"^archive +%s: 2 files \(0 alarms\), .* of .*, oldest "
                                 r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \(row %d\)$" % (ARCHIVE, ids[3]))

    def test_kill9_in_a_burst_leaves_no_record_without_its_file(self):
        names = []
        for i in range(40):
            names.append("k%02d.bin" % i)
            rig.write_class_file(names[-1], 1 + i % 3, seed=i, n=20000)
        svc = rig.Service()
        svc.write_settings("archive_every = 1\n")
        with svc:
            for name in names:
                threading.Thread(target=analyse, args=(name, name)).start()
            rig.wait_until(lambda: len(records()) >= 5, timeout=60, message="some kept files")
            svc.kill9()
        self.assertTrue(rig.integrity_ok())
        recs = records()
        for name, size, _ in recs.values():
            path = os.path.join(ARCHIVE, name)
            self.assertTrue(os.path.exists(path), name)
            self.assertEqual(os.path.getsize(path), size)
        # Every file of a stored row is still in the data directory or in the archive: with
        # every file kept, none may be gone.
        where = {}
        for kept in kept_files():
            where[kept.split("_", 1)[1]] = kept
        for r in rig.read_rows():
            name = r["target"]
            self.assertTrue(name in where or os.path.exists(os.path.join(rig.DATA_DIR, name)),
                            name)
        # The restarted service records what was moved but not yet recorded, and keeps the
        # rest.
        with rig.Service(appdir=svc.appdir, workdir=svc.workdir) as again:
            if len(kept_files()) > len(recs):
                again.wait_log(r"Archive: %d kept files without a record adopted" %
                               (len(kept_files()) - len(recs)))
            for name in names:
                if os.path.exists(os.path.join(rig.DATA_DIR, name)):
                    analyse(name, name)
            rig.wait_until(lambda: not any(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                           for n in names), timeout=120, message="all analysed")
            wait_settled()
        self.assertTrue(rig.integrity_ok())
        self.assert_records_match_files()
        stored = {r["id"] for r in rig.read_rows()}
        self.assertTrue(set(records()) <= stored)
        self.assertEqual(sorted(name.split("_", 1)[1] for name in kept_files()), names)

    def test_inspect_reads_the_kept_file_of_a_row(self):
        if not TOOL:
            raise unittest.SkipTest("TORVOCTL_BINARY names no torvoctl")
        svc = rig.Service()
        svc.write_settings("archive_every = 2\n")
        with svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            for i in range(2):
                rig.write_class_file("i%d.bin" % i, 2, seed=i)
                analyse_and_wait("i%d.bin" % i, "t")
        first, second = [r["id"] for r in rig.read_rows()]

        def inspect(*args):
            return tool(svc, "inspect", *args)

        kept = inspect("--row", str(second))
        self.assertEqual(kept.returncode, 0, kept.stderr)
        self.assertIn("%d_i1.bin" % second, kept.stdout)
        self.assertIn("Envelope_RMS", kept.stdout)
        none = inspect("--row", str(first))
        self.assertEqual((none.returncode, none.stderr.strip()),
                         (1, "torvoctl: inspect: row %d has no kept waveform" % first))
        os.remove(os.path.join(ARCHIVE, "%d_i1.bin" % second))
        gone = inspect("--row", str(second))
        self.assertEqual(gone.returncode, 2)
        self.assertIn("kept waveform of row %d" % second, gone.stderr)


if __name__ == "__main__":
    rig.main()

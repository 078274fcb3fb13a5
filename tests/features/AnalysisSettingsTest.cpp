/*
 * Writes small settings files into a temporary folder, loads each with AnalysisSettings::load and
 * compares the values or the exact error line. A good file overrides the defaults key by key; a
 * refused one leaves the defaults and one line that begins with the path. The signal chain's
 * values are what == and text() compare, while address, units, archive, zone levels and baseline
 * are read beside them and checked field by field. The last tests cover the path taken from the
 * environment, the short text form and the packaged file.
 */
#include "features/AnalysisSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>

#include <sys/stat.h>

namespace {

// A file that must load, with the settings it must give.
struct Good
{
    const char *name;
    const char *text; // nullptr: no file at all
    // Listed as sample rate, high-pass, band low, band high, training threads. Members left out
    // keep their defaults, so {2000, 200, 400, 950} expects the default thread count.
    AnalysisSettings expected;
};

// A file that must be refused.
struct Bad
{
    const char *name;
    const char *text;
    // Compared in full, so a change to a message's wording, or to the list of known keys it
    // prints, has to be made here too.
    const char *error; // after "<path>: "
};

// Writes text (when given) to a fresh file; the path is returned either way.
QString fileWith(const QTemporaryDir &dir, const char *name, const char *text)
{
    // The case's name becomes the file's name, so names within one folder must differ: a repeated
    // one would find the earlier case's file, even where no file is wanted.
    const QString path = dir.filePath(QString(name) + ".conf");
    // An empty string still creates an empty file; only a null pointer leaves the path without
    // one.
    if (text) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes up to the first NUL, so text that holds a NUL cannot come through this helper.
        // The file is flushed and closed when f goes out of scope, before the caller loads it.
        f.write(text);
    }
    return path;
}

TEST(AnalysisSettings, GoodFilesGiveTheirValuesAndDefaultsForTheRest)
{
    const AnalysisSettings defaults;
    // Rows with few keys rest on the defaults 2000, 200, 500 and 900: "band_low_hz=400" with
    // "band_high_hz=950" gives {2000, 200, 400, 950}. The odd rate of 1801 must come back
    // unrounded.
    const Good cases[] = {
        {"missingFile", nullptr, defaults},
        {"emptyFile", "", defaults},
        {"commentsOnly", "# sample_rate_hz = 12000\n; band_low_hz = 1\n", defaults},
        {"allKeys",
         "sample_rate_hz = 12000\nhighpass_hz = 1200\nband_low_hz = 3000\nband_high_hz = 5400\n",
         {12000, 1200, 3000, 5400}},
        {"someKeys", "band_low_hz=400\nband_high_hz=950\n", {2000, 200, 400, 950}},
        {"generalSection", "[General]\nsample_rate_hz=2400\n", {2400, 200, 500, 900}},
        {"blanksAndQuotes", "  highpass_hz =  \" 150 \"  \n", {2000, 150, 500, 900}},
        {"oddRate", "sample_rate_hz = 1801\nband_high_hz = 800\n", {1801, 200, 500, 800}},
        // Bands the single polynomial cannot follow in float run as second-order sections.
        {"defaultBandAt12k", "sample_rate_hz = 12000\n", {12000, 200, 500, 900}},
        {"defaultBandAt20k", "sample_rate_hz = 20000\n", {20000, 200, 500, 900}},
        {"defaultBandAt25k6", "sample_rate_hz = 25600\n", {25600, 200, 500, 900}},
        {"lowHighPassAt20k",
         "sample_rate_hz = 20000\nhighpass_hz = 50\nband_low_hz = 3000\nband_high_hz = 5000\n",
         {20000, 50, 3000, 5000}},
        {"trainingThreads", "training_threads = 2\n", {2000, 200, 500, 900, 2}},
        {"trainingThreadsPerCore", "training_threads = 0\n", defaults},
        {"trainingThreadsMost", "training_threads = 256\n", {2000, 200, 500, 900, 256}},
    };
    QTemporaryDir dir;
    for (const Good &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from ones, which no row expects for these four values, so a value that load
        // failed to set would show.
        AnalysisSettings got{1, 1, 1, 1};
        QString error;
        EXPECT_TRUE(AnalysisSettings::load(fileWith(dir, c.name, c.text), got, error))
            << error.toStdString();
        EXPECT_EQ(got, c.expected) << got.text().toStdString();
        // Compared on its own, so the check does not depend on whether == covers the thread count.
        EXPECT_EQ(got.training_threads, c.expected.training_threads);
    }
}

TEST(AnalysisSettings, BadFilesAreRefusedWithOneLineNamingTheFile)
{
    // Limits are checked after the defaults are filled in, so one key can clash with a default: a
    // rate of 1800 alone fails because the default band end of 900 is exactly half of it. The
    // order of checks shows too: a high-pass of 7000 at a rate of 12000 breaks both the Nyquist
    // limit and the band's lower edge, and the Nyquist line is the one expected.
    const Bad cases[] = {
        {"notANumber", "sample_rate_hz = fast\n",
         "sample_rate_hz = 'fast' is not a whole number of Hz"},
        {"fraction", "highpass_hz = 200.5\n", "highpass_hz = '200.5' is not a whole number of Hz"},
        {"unit", "band_low_hz = 500 Hz\n", "band_low_hz = '500 Hz' is not a whole number of Hz"},
        {"list", "band_low_hz = 500, 900\n",
         "band_low_hz = '500, 900' is not a whole number of Hz"},
        {"empty", "band_high_hz =\n", "band_high_hz = '' is not a whole number of Hz"},
        {"zeroRate", "sample_rate_hz = 0\n", "sample_rate_hz = 0 must be above 0"},
        {"negativeCutOff", "highpass_hz = -5\n", "highpass_hz = -5 must be above 0"},
        {"bandAboveNyquist", "band_high_hz = 1200\n",
         "band_high_hz = 1200 is not below the Nyquist frequency 1000 Hz (half of "
         "sample_rate_hz = 2000)"},
        {"bandAtNyquist", "sample_rate_hz = 1800\n",
         "band_high_hz = 900 is not below the Nyquist frequency 900 Hz (half of "
         "sample_rate_hz = 1800)"},
        {"highPassAboveNyquist", "sample_rate_hz = 12000\nhighpass_hz = 7000\n",
         "highpass_hz = 7000 is not below the Nyquist frequency 6000 Hz (half of "
         "sample_rate_hz = 12000)"},
        {"lowAboveHigh", "band_low_hz = 950\n",
         "band_low_hz = 950 is not below band_high_hz = 900"},
        {"lowEqualsHigh", "band_low_hz = 900\n",
         "band_low_hz = 900 is not below band_high_hz = 900"},
        // Even second-order sections lose a band of 1 Hz, or a high-pass at 1 Hz, at a fast
        // rate.
        {"bandTooNarrowForFloat",
         "sample_rate_hz = 25600\nhighpass_hz = 2\nband_low_hz = 6\nband_high_hz = 7\n",
         "the band 6-7 Hz is too narrow at sample_rate_hz = 25600 for the filter to stay "
         "faithful in single precision"},
        {"highPassTooLowForFloat",
         "sample_rate_hz = 12000\nhighpass_hz = 1\nband_low_hz = "
         "3000\nband_high_hz = 5000\n",
         "highpass_hz = 1 is too low at sample_rate_hz = 12000 for the filter to stay faithful "
         "in single precision"},
        {"highPassAboveTheBand", "highpass_hz = 950\nband_high_hz = 600\n",
         "highpass_hz = 950 is not below band_low_hz = 500"},
        {"highPassAtTheBand", "highpass_hz = 500\n",
         "highpass_hz = 500 is not below band_low_hz = 500"},
        {"highPassInsideTheBand", "highpass_hz = 700\n",
         "highpass_hz = 700 is not below band_low_hz = 500"},
        {"controlInAKey", "band\x01low = 400\n",
         "unknown key 'band\\x01low' (known: sample_rate_hz, highpass_hz, band_low_hz, "
         "band_high_hz, training_threads, zone_c_alarm, zone_d_alarm, bind_address, units, "
         "archive_every, archive_bytes, archive_dir, baseline_alarms, baseline_files, "
         "baseline_persistence, baseline_alert_margin, baseline_alarm_margin, "
         "baseline_distance_margin)"},
        {"misspeltKey", "band_low = 400\n",
         "unknown key 'band_low' (known: sample_rate_hz, highpass_hz, band_low_hz, band_high_hz, "
         "training_threads, zone_c_alarm, zone_d_alarm, bind_address, units, archive_every, "
         "archive_bytes, archive_dir, baseline_alarms, baseline_files, baseline_persistence, "
         "baseline_alert_margin, baseline_alarm_margin, baseline_distance_margin)"},
        {"otherSection", "[filters]\nband_low_hz = 400\n",
         "unknown key 'filters/band_low_hz' (known: sample_rate_hz, highpass_hz, band_low_hz, "
         "band_high_hz, training_threads, zone_c_alarm, zone_d_alarm, bind_address, units, "
         "archive_every, archive_bytes, archive_dir, baseline_alarms, baseline_files, "
         "baseline_persistence, baseline_alert_margin, baseline_alarm_margin, "
         "baseline_distance_margin)"},
        {"bindName", "bind_address = localhost\n",
         "bind_address = 'localhost' is not an IP address (such as 127.0.0.1; leave the key out "
         "for every address)"},
        {"bindOutOfRange", "bind_address = 127.0.0.256\n",
         "bind_address = '127.0.0.256' is not an IP address (such as 127.0.0.1; leave the key "
         "out for every address)"},
        {"bindWithPort", "bind_address = 127.0.0.1:2026\n",
         "bind_address = '127.0.0.1:2026' is not an IP address (such as 127.0.0.1; leave the "
         "key out for every address)"},
        {"bindEmpty", "bind_address =\n",
         "bind_address = '' is not an IP address (such as 127.0.0.1; leave the key out for "
         "every address)"},
        {"threadsNotANumber", "training_threads = all\n",
         "training_threads = 'all' is not a whole number"},
        {"threadsNegative", "training_threads = -1\n",
         "training_threads = -1 is not from 0 (one per core) to 256"},
        {"threadsTooMany", "training_threads = 257\n",
         "training_threads = 257 is not from 0 (one per core) to 256"},
        {"baselineAlarmsMaybe", "baseline_alarms = maybe\n",
         "baseline_alarms = 'maybe' is not on or off"},
        {"baselineFilesTooFew", "baseline_files = 9\n",
         "baseline_files = 9 is below 10, the fewest rows a baseline is learned from"},
        {"baselineFilesNotANumber", "baseline_files = many\n",
         "baseline_files = 'many' is not a whole number"},
        {"baselinePersistenceZero", "baseline_persistence = 0\n",
         "baseline_persistence = 0 is not from 1 to 1000"},
        {"baselineAlertAtTheLimit", "baseline_alert_margin = 1\n",
         "baseline margins alert = 1, alarm = 3, distance = 3 are not 1 < alert < alarm and "
         "distance above 0"},
        {"baselineAlarmBelowAlert", "baseline_alarm_margin = 1.5\n",
         "baseline margins alert = 2, alarm = 1.5, distance = 3 are not 1 < alert < alarm and "
         "distance above 0"},
        {"baselineMarginNotANumber", "baseline_alert_margin = high\n",
         "baseline_alert_margin = 'high' is not a number"},
        {"baselineMarginInfinite", "baseline_alarm_margin = inf\n",
         "baseline_alarm_margin = 'inf' is not a number"},
        {"brokenSection", "sample_rate_hz = 2000\n[General\n",
         "not an INI file of analysis settings"},
    };
    QTemporaryDir dir;
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = fileWith(dir, c.name, c.text);
        // Valid values other than the defaults, so the comparison below proves that a refusal
        // resets them instead of leaving what the caller had.
        AnalysisSettings got{12000, 1200, 3000, 5400};
        QString error;
        EXPECT_FALSE(AnalysisSettings::load(path, got, error));
        // The whole line is compared, path included, so the message says which file to mend.
        EXPECT_EQ(error.toStdString(), (path + ": " + c.error).toStdString());
        // Holds for keys and values with control characters as well, since those are printed as
        // escapes such as \x01.
        EXPECT_FALSE(error.contains('\n'));
        EXPECT_EQ(got, AnalysisSettings());
    }
    // A NUL in a value stays in the line instead of ending it.
    const QString nulPath = dir.filePath("nul.conf");
    // Written by hand because fileWith takes text that ends at its first NUL.
    QFile nul(nulPath);
    ASSERT_TRUE(nul.open(QIODevice::WriteOnly));
    // The literal is split after \0 because "\000" would be read as one octal escape. The length
    // is given because QByteArray would otherwise stop at the NUL: 15 characters, the NUL, two
    // zeros and the newline make 19.
    ASSERT_EQ(nul.write(QByteArray("highpass_hz = 2\0"
                                   "00\n",
                                   19)),
              19);
    // Closing flushes the bytes to disk before load opens the same path.
    nul.close();
    AnalysisSettings got;
    QString error;
    EXPECT_FALSE(AnalysisSettings::load(nulPath, got, error));
    // The NUL is printed as \x00 and the two zeros after it follow as they are, which gives
    // 2\x0000.
    EXPECT_EQ(error, nulPath + ": highpass_hz = '2\\x0000' is not a whole number of Hz");
    EXPECT_FALSE(error.contains(QChar(0)));
}

// Something standing where the file belongs that cannot be read as one stops the start like
// an unreadable file; only nothing at all means the defaults.
TEST(AnalysisSettings, WhatIsNoReadableFileIsRefused)
{
    QTemporaryDir dir;
    // Without a valid folder the lambdas below would create their objects somewhere else.
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char *name;
        // Puts the object at the path and returns whether that worked. Opening a FIFO for reading
        // blocks while it has no writer, so that row also needs load to return at all.
        // QFile::exists follows links and is false for a dangling one, so that test alone would
        // take the link for a missing file.
        std::function<bool(const QString &path)> place;
    } kCases[] = {
        {"folder", [](const QString &p) { return QDir().mkdir(p); }},
        {"FIFO", [](const QString &p) { return ::mkfifo(qPrintable(p), 0600) == 0; }},
        {"dangling link", [](const QString &p) { return QFile::link(p + ".missing", p); }},
        {"link loop",
         [](const QString &p) { return QFile::link(p + ".b", p) && QFile::link(p, p + ".b"); }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        // Stops here if the object could not be made, since an absent path would load the defaults
        // and fail for the wrong reason.
        ASSERT_TRUE(c.place(path));
        AnalysisSettings got{12000, 1200, 3000, 5400};
        QString error;
        EXPECT_FALSE(AnalysisSettings::load(path, got, error));
        // One message serves all four kinds, with nothing about the kind in it.
        EXPECT_EQ(error, path + ": cannot read the analysis settings");
        EXPECT_EQ(got, AnalysisSettings());
    }
}

// The command port's address is no part of the chain: the settings' text and their equality,
// which the records of trained models compare, never see it.
TEST(AnalysisSettings, BindAddressIsReadBesideTheChain)
{
    // (file, address read)
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"bind_address = 127.0.0.1\n", "127.0.0.1"},
        {"bind_address = ::1\nsample_rate_hz = 2000\n", "::1"},
        {"bind_address =  0.0.0.0  \n", "0.0.0.0"},
        {"# bind_address = 127.0.0.1\n", ""},
    };
    QTemporaryDir dir;
    // Numbers the files bind0, bind1 and so on, because the rows have no names of their own.
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        AnalysisSettings got;
        QString error;
        // The temporary from toUtf8 lives until the end of the full expression, so the pointer
        // stays valid while fileWith uses it.
        ASSERT_TRUE(AnalysisSettings::load(
            fileWith(dir, QString("bind%1").arg(i++).toUtf8().constData(), c.first), got, error))
            << error.toStdString();
        EXPECT_EQ(got.bind_address.toStdString(), c.second);
        // Equal to the defaults although an address was read. The row that also sets
        // sample_rate_hz gives it the default 2000, so it does not disturb this.
        EXPECT_EQ(got, AnalysisSettings());
        EXPECT_EQ(got.text(), AnalysisSettings().text());
    }
}

// The archive keys must reach their own fields without making the settings differ from the
// defaults.
TEST(AnalysisSettings, ArchiveKeysAreReadBesideTheChain)
{
    QTemporaryDir dir;
    AnalysisSettings got;
    QString error;
    ASSERT_TRUE(AnalysisSettings::load(
        fileWith(dir, "archive",
                 "archive_every = 5\narchive_bytes = 4294967296\narchive_dir = /srv/kept\n"),
        got, error))
        << error.toStdString();
    EXPECT_EQ(got.archive.every, 5);
    // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number holds, so a
    // narrower type on the way would lose it.
    EXPECT_EQ(got.archive.bytes, 4294967296LL);
    EXPECT_EQ(got.archive.dir.toStdString(), "/srv/kept");
    EXPECT_EQ(got, AnalysisSettings());
    EXPECT_EQ(got.text(), AnalysisSettings().text());
    // A relative folder would depend on the directory the process runs in, so it is refused
    // instead of resolved.
    const QString bad = fileWith(dir, "badArchive", "archive_dir = kept\n");
    EXPECT_FALSE(AnalysisSettings::load(bad, got, error));
    EXPECT_EQ(error.toStdString(),
              (bad + ": archive_dir = 'kept' is not an absolute folder").toStdString());
}

// What the samples are and the levels the velocity zones raise are no part of the chain either.
TEST(AnalysisSettings, UnitsAndZoneLevelsAreReadBesideTheChain)
{
    QTemporaryDir dir;
    AnalysisSettings got;
    QString error;
    ASSERT_TRUE(AnalysisSettings::load(fileWith(dir, "units", "units = m/s2\nzone_c_alarm = 2\n"),
                                       got, error))
        << error.toStdString();
    EXPECT_EQ(got.units, "m/s2");
    EXPECT_EQ(got.zone_c_alarm, 2);
    // Not in the file, so it keeps its default 2; the zone C level may equal it.
    EXPECT_EQ(got.zone_d_alarm, 2);
    EXPECT_EQ(got, AnalysisSettings());
    // Units have no default value: empty means that the file did not say what the samples are.
    EXPECT_TRUE(AnalysisSettings().units.isEmpty());
    // (file, the line's end)
    const std::pair<const char *, const char *> refused[] = {
        {"units = G\n", "units = 'G' is not g or m/s2 (what the samples are)"},
        {"units = mm/s\n", "units = 'mm/s' is not g or m/s2 (what the samples are)"},
        {"zone_d_alarm = 4\n", "zone_c_alarm = 1 and zone_d_alarm = 4 must be alarm levels 0 to 3"},
        {"zone_c_alarm = -1\n",
         "zone_c_alarm = -1 and zone_d_alarm = 2 must be alarm levels 0 to 3"},
    };
    int i = 0;
    for (const auto &c : refused) {
        SCOPED_TRACE(c.first);
        EXPECT_FALSE(AnalysisSettings::load(
            fileWith(dir, QString("bad%1").arg(i++).toUtf8().constData(), c.first), got, error));
        // Compares only the end, as the path before it differs from row to row.
        EXPECT_TRUE(error.endsWith(c.second)) << error.toStdString();
    }
}

TEST(AnalysisSettings, PathIsTheEnvironmentsWhenSet)
{
    // The variable may be set where the tests run, so it is cleared before the default path is
    // checked.
    ASSERT_EQ(unsetenv("TORVO_ANALYSIS_CONF"), 0);
    EXPECT_EQ(AnalysisSettings::path(), "/etc/TorvoCalculation/analysis.conf");
    ASSERT_EQ(setenv("TORVO_ANALYSIS_CONF", "/tmp/elsewhere.conf", 1), 0);
    EXPECT_EQ(AnalysisSettings::path(), "/tmp/elsewhere.conf");
    // The environment belongs to the whole process; a value left behind would change the path for
    // tests that run later.
    ASSERT_EQ(unsetenv("TORVO_ANALYSIS_CONF"), 0);
}

// Changing this form also changes what newly written text is compared with, so the exact string is
// pinned for the defaults and for one other chain.
TEST(AnalysisSettings, TextIsTheShortForm)
{
    EXPECT_EQ(AnalysisSettings().text(), "fs=2000;hp=200;band=500-900");
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((AnalysisSettings{12000, 1200, 3000, 5400}.text()),
              "fs=12000;hp=1200;band=3000-5400");
}

} // namespace

namespace {

// The packaged file states the defaults: as shipped, and with every key uncommented.
TEST(AnalysisSettings, ShippedFileStatesTheDefaults)
{
    QFile shipped(DEPLOYED_SETTINGS);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray text = shipped.readAll();
    QByteArray uncommented;
    int keys = 0;
    for (const QByteArray &line : text.split('\n')) {
        // A key that is commented out has a lower-case letter right after the '#'; prose has a
        // blank there and stays a comment. The size test comes first so that line[1] exists.
        const bool key =
            line.startsWith('#') && line.size() > 1 && line[1] >= 'a' && line[1] <= 'z';
        keys += key ? 1 : 0;
        // Drops the '#' from key lines only. The newline that split removed is put back, which
        // leaves one extra blank line at the end.
        uncommented += (key ? line.mid(1) : line) + '\n';
    }
    // Guards the loop below: if the pattern matched nothing, both texts would be the same and the
    // second pass would prove nothing. A key added to the packaged file in this form changes the
    // count.
    EXPECT_EQ(keys, 4);
    QTemporaryDir dir;
    // Loaded once with the keys still comments and once with them active, so a stated value that
    // drifts from the default in the code fails on the second pass.
    for (const QByteArray &t : {text, uncommented}) {
        // Ones again, so that defaults have to be written by load and cannot be left over.
        AnalysisSettings got{1, 1, 1, 1};
        QString error;
        EXPECT_TRUE(AnalysisSettings::load(
            fileWith(dir, t == text ? "shipped" : "open", t.constData()), got, error))
            << error.toStdString();
        EXPECT_EQ(got, AnalysisSettings());
    }
}

} // namespace

// The baseline's keys are no part of the chain: == and text() leave them out, and a file
// without them keeps the defaults the run-to-failure bearings were tuned with.
TEST(AnalysisSettings, BaselineKeysAreReadBesideTheChain)
{
    QTemporaryDir dir;
    AnalysisSettings got;
    QString error;
    // A file with an unrelated key, to show that the baseline's defaults do not need an empty or
    // absent file.
    ASSERT_TRUE(AnalysisSettings::load(fileWith(dir, "none", "highpass_hz = 150\n"), got, error))
        << error.toStdString();
    EXPECT_TRUE(got.baseline.alarms);
    // The short form names persistence k; the rest are the file count and the three margins.
    EXPECT_EQ(got.baseline.text().toStdString(), "files=100;k=3;alert=2;alarm=3;distance=3");
    // The same object is loaded again, and this file has no highpass_hz. The 150 from the first
    // load must be gone for the comparison with the defaults below to hold, so load starts from
    // the defaults and not from what it is handed.
    ASSERT_TRUE(AnalysisSettings::load(
        fileWith(dir, "all",
                 "baseline_alarms = off\nbaseline_files = 50\nbaseline_persistence = 4\n"
                 "baseline_alert_margin = 2.5\nbaseline_alarm_margin = 4\n"
                 "baseline_distance_margin = 2\n"),
        got, error))
        << error.toStdString();
    EXPECT_FALSE(got.baseline.alarms);
    // Each of the five values differs from its default, so a key that was ignored or stored in
    // another's place would show.
    EXPECT_EQ(got.baseline.text().toStdString(), "files=50;k=4;alert=2.5;alarm=4;distance=2");
    EXPECT_EQ(got, AnalysisSettings());
    // Two configurations that differ only in baseline keys therefore have the same chain text.
    EXPECT_EQ(got.text(), AnalysisSettings().text());
}

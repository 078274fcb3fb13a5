/*
 * Loads the analysis settings from an INI file and checks that they fit together. load starts from
 * the defaults, dispatches each key to the group that knows it, collects the values in a local
 * copy and hands that over only after check has passed. A missing file is therefore a success with
 * defaults, while any failure returns false with an error text and leaves the caller with plain
 * defaults. Two key tables drive the parsing, the range checks and the list of known keys. text
 * and the equality operator look only at the four frequencies that shape the filters.
 */
#include "features/AnalysisSettings.h"

#include "features/ButterworthDesign.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QStringList>

#include <cassert>

const char *const kAnalysisSettingsPath = "/etc/TorvoCalculation/analysis.conf";

namespace {

// Ties a key in the file to the int member it fills, so one loop can parse or check them all.
struct Key
{
    const char *name;
    int AnalysisSettings::*field;
};

const char *const kBindAddressKey = "bind_address";
const char *const kUnitsKey = "units";

// Every entry here is also checked by check() to be above 0 and, except the sample rate, below the
// Nyquist frequency; a setting that may be 0 belongs in kCountKeys.
const Key kKeys[] = {
    {"sample_rate_hz", &AnalysisSettings::sample_rate_hz},
    {"highpass_hz", &AnalysisSettings::highpass_hz},
    {"band_low_hz", &AnalysisSettings::band_low_hz},
    {"band_high_hz", &AnalysisSettings::band_high_hz},
};
// Counts, not frequencies: no Nyquist or filter check applies.
const Key kCountKeys[] = {
    {"training_threads", &AnalysisSettings::training_threads},
    {"zone_c_alarm", &AnalysisSettings::zone_c_alarm},
    {"zone_d_alarm", &AnalysisSettings::zone_d_alarm},
};

// Built from the same tables that load matches against, so a key added to a table also appears in
// the error for an unknown key.
QString knownKeys()
{
    QStringList names;
    for (const Key &k : kKeys)
        names << k.name;
    for (const Key &k : kCountKeys)
        names << k.name;
    names << kBindAddressKey << kUnitsKey << ArchiveSettings::keys() << baselineSettingsKeys();
    return names.join(", ");
}

// Text from the file, for an error line: a control character (a NUL would end the line
// early) is shown as \xNN.
QString shown(const QString &text)
{
    // A tab between a and b comes out as a\x09b; characters from 0x20 up, apart from 0x7f, pass
    // unchanged.
    QString out;
    for (const QChar c : text)
        out += c.unicode() < 0x20 || c.unicode() == 0x7f
                   ? QString("\\x%1").arg(int(c.unicode()), 2, 16, QChar('0'))
                   : QString(c);
    return out;
}

// A value as the file wrote it, for an error line; QSettings splits a value at its commas.
QString written(const QVariant &value)
{
    // A value of 1,2 arrives as a list of two strings and is joined again as "1, 2", so spacing
    // around commas may differ from the file.
    return shown(value.type() == QVariant::StringList ? value.toStringList().join(", ")
                                                      : value.toString());
}

} // namespace

QString AnalysisSettings::path()
{
    // An unset and an empty variable both select the default path.
    const QByteArray chosen = qgetenv("TORVO_ANALYSIS_CONF");
    return chosen.isEmpty() ? QString(kAnalysisSettingsPath) : QString::fromLocal8Bit(chosen);
}

bool AnalysisSettings::load(const QString &path, AnalysisSettings &settings, QString &error)
{
    // Reset before anything can fail, so no value from an earlier load survives an error.
    settings = AnalysisSettings();
    const QFileInfo info(path);
    // A dangling link or a loop of links is something put there, not an absent file.
    if (!info.exists() && !info.isSymLink())
        return true;
    // Reached by dangling links too, since isFile is false for them; directories and unreadable
    // files also end here instead of passing as absent.
    if (!info.isFile() || !info.isReadable()) {
        error = QString("%1: cannot read the analysis settings").arg(path);
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        error = QString("%1: not an INI file of analysis settings").arg(path);
        return false;
    }
    // Filled key by key and copied to the caller only at the end, so a file that fails halfway
    // leaves no mixture of old and new values.
    AnalysisSettings read;
    // QSettings reports a key under a named section as section/key, so the plain names compared
    // below match only keys outside a section or under [General].
    for (const QString &key : ini.allKeys()) {
        // QSettings reads only ';' as a comment; a keeper's "# key = value" is one as well.
        if (key.startsWith('#'))
            continue;
        if (key == kBindAddressKey) {
            const QString address = written(ini.value(key)).trimmed();
            // A literal address only: a name would need the resolver before the port is bound.
            if (QHostAddress(address).isNull()) {
                // The arg overload taking several strings fills all markers in one pass, so a %1
                // inside the written value stays as text.
                error = QString("%1: %2 = '%3' is not an IP address (such as 127.0.0.1; leave "
                                "the key out for every address)")
                            .arg(path, key, address);
                return false;
            }
            read.bind_address = address;
            continue;
        }
        if (key == kUnitsKey) {
            read.units = written(ini.value(key)).trimmed();
            if (read.units != "g" && read.units != "m/s2") {
                error = QString("%1: %2 = '%3' is not g or m/s2 (what the samples are)")
                            .arg(path, key, read.units);
                return false;
            }
            continue;
        }
        QString archiveError;
        // The return value says whether the key belongs to the archive group, not whether its
        // value was good; a bad value shows only as a non-empty archiveError.
        if (ArchiveSettings::read(key, written(ini.value(key)).trimmed(), read.archive,
                                  archiveError)) {
            if (!archiveError.isEmpty()) {
                error = QString("%1: %2").arg(path, archiveError);
                return false;
            }
            continue;
        }
        QString baselineError;
        // Same convention as the archive group: true claims the key, and the error text tells
        // whether its value was refused.
        if (readBaselineSetting(key, written(ini.value(key)), read.baseline, baselineError)) {
            if (!baselineError.isEmpty()) {
                error = QString("%1: %2").arg(path, baselineError);
                return false;
            }
            continue;
        }
        const Key *known = nullptr;
        bool count = false;
        // Keeps the match found so far, because the loop runs on to the end of the table.
        for (const Key &k : kKeys)
            known = key == k.name ? &k : known;
        for (const Key &k : kCountKeys)
            if (key == k.name) {
                known = &k;
                count = true;
            }
        // A misspelt key would otherwise leave its default in force without a word.
        if (!known) {
            error = QString("%1: unknown key '%2' (known: %3)").arg(path, shown(key), knownKeys());
            return false;
        }
        const QVariant value = ini.value(key);
        // A value with a comma is a string list and is refused here, so 25,600 is not taken as a
        // number. Base 10 also refuses 0x10, and toInt clears ok for empty text or a number beyond
        // int's range.
        bool ok = value.type() == QVariant::String;
        const int number = ok ? value.toString().trimmed().toInt(&ok, 10) : 0;
        if (!ok) {
            error = QString("%1: %2 = '%3' is not a whole number%4")
                        .arg(path, key, written(value), count ? QString() : QString(" of Hz"));
            return false;
        }
        // Writes through the member pointer of the matched entry, so a new int setting needs only
        // its member and a table row.
        read.*(known->field) = number;
    }
    QString why;
    // The checks relate several keys to each other, so they wait until the whole file is read; the
    // order of keys in the file does not matter.
    if (!read.check(why)) {
        error = QString("%1: %2").arg(path, why);
        return false;
    }
    settings = read;
    return true;
}

bool AnalysisSettings::check(QString &error) const
{
    // Runs first: the later checks and the filter design can then rely on positive frequencies.
    for (const Key &k : kKeys) {
        if (this->*(k.field) <= 0) {
            error = QString("%1 = %2 must be above 0").arg(k.name).arg(this->*(k.field));
            return false;
        }
    }
    // Compared in double: an odd rate has a Nyquist frequency between two whole Hz.
    const double nyquist = sample_rate_hz / 2.0;
    // At a rate of 25601 the limit is 12800.5, so 12800 still passes. The rate itself is skipped,
    // as it can never lie below its own half.
    for (const Key &k : kKeys) {
        if (k.field == &AnalysisSettings::sample_rate_hz || this->*(k.field) < nyquist)
            continue;
        error = QString("%1 = %2 is not below the Nyquist frequency %3 Hz (half of "
                        "sample_rate_hz = %4)")
                    .arg(k.name)
                    .arg(this->*(k.field))
                    .arg(nyquist)
                    .arg(sample_rate_hz);
        return false;
    }
    if (training_threads < 0 || training_threads > kMaxTrainingThreads) {
        error = QString("training_threads = %1 is not from 0 (one per core) to %2")
                    .arg(training_threads)
                    .arg(kMaxTrainingThreads);
        return false;
    }
    if (!baseline.check(error))
        return false;
    // Both levels are tested alike and share one message that shows the two values, so it does not
    // say which one was out of range. Level 0 is allowed and means the zone raises no alarm.
    for (const int level : {zone_c_alarm, zone_d_alarm}) {
        if (level < 0 || level > 3) {
            error = QString("zone_c_alarm = %1 and zone_d_alarm = %2 must be alarm levels 0 to 3")
                        .arg(zone_c_alarm)
                        .arg(zone_d_alarm);
            return false;
        }
    }
    // Equal edges are refused too, since they would leave a band without width.
    if (band_low_hz >= band_high_hz) {
        error = QString("band_low_hz = %1 is not below band_high_hz = %2")
                    .arg(band_low_hz)
                    .arg(band_high_hz);
        return false;
    }
    // The high-pass runs first: at or above the band it leaves only noise for the envelope.
    if (highpass_hz >= band_low_hz) {
        error = QString("highpass_hz = %1 is not below band_low_hz = %2")
                    .arg(highpass_hz)
                    .arg(band_low_hz);
        return false;
    }
    // Comes last, so floatForm is given only frequencies that have passed the range and order
    // checks. The high-pass is tried first, then the band, and the first one without a usable form
    // supplies the error.
    for (const bool band : {false, true}) {
        const FilterForm form = band
                                    ? floatForm(BANDPASS, sample_rate_hz, band_low_hz, band_high_hz)
                                    : floatForm(HIGHPASS, sample_rate_hz, highpass_hz, 0);
        if (form != FilterForm::None)
            continue;
        error = band ? QString("the band %1-%2 Hz is too narrow at sample_rate_hz = %3 for the "
                               "filter to stay faithful in single precision")
                           .arg(band_low_hz)
                           .arg(band_high_hz)
                           .arg(sample_rate_hz)
                     : QString("highpass_hz = %1 is too low at sample_rate_hz = %2 for the filter "
                               "to stay faithful in single precision")
                           .arg(highpass_hz)
                           .arg(sample_rate_hz);
        return false;
    }
    return true;
}

// A rate of 25600, a high-pass of 10 and a band from 500 to 10000 give
// "fs=25600;hp=10;band=500-10000".
QString AnalysisSettings::text() const
{
    return QString("fs=%1;hp=%2;band=%3-%4")
        .arg(sample_rate_hz)
        .arg(highpass_hz)
        .arg(band_low_hz)
        .arg(band_high_hz);
}

// Compares the same four frequencies that text() writes. Settings that differ only in address,
// units, threads, alarm levels, archive or baseline count as equal, so do not use this to detect
// every change of the file.
bool AnalysisSettings::operator==(const AnalysisSettings &other) const
{
    return sample_rate_hz == other.sample_rate_hz && highpass_hz == other.highpass_hz &&
           band_low_hz == other.band_low_hz && band_high_hz == other.band_high_hz;
}

#pragma once

#include "archive/ArchiveSettings.h"
#include "features/BaselineSettings.h"

#include <QString>

// What the feature chain is told about the signal: the rate the sensor samples at and the
// filters' cut-offs, all in whole Hz. The defaults are the chain the service always ran.
struct AnalysisSettings
{
    int sample_rate_hz = 2000;
    int highpass_hz = 200;
    int band_low_hz = 500;
    int band_high_hz = 900;
    // Threads the start-up and retrain trainings build trees on; 0: one per core. Not part of
    // the chain: text() and == leave it out.
    int training_threads = 0;
    // Where the command port listens: an address of this box ("127.0.0.1" where the recorders
    // are local), empty for every address. Not part of the chain: text() and == leave it out.
    QString bind_address = QString();
    // Which analysed files are kept (archive_every, archive_bytes, archive_dir). Not part of
    // the chain: text() and == leave it out.
    ArchiveSettings archive = ArchiveSettings();
    // The per-target baseline's keys. Not part of the chain: text() and == leave it out.
    BaselineSettings baseline = BaselineSettings();
    // What the samples are, "g" or "m/s2"; empty: no physical measures. Not part of the chain.
    QString units = QString();
    // The alarm level a velocity in zone C and in zone D raises (0 to 3). Not part of the chain.
    int zone_c_alarm = 1;
    int zone_d_alarm = 2;

    // The file the service reads: $TORVO_ANALYSIS_CONF when set, else kDefaultPath.
    static QString path();
    // Ensures: true with the settings of the INI file at `path` (a missing file or key keeps
    // its default); false with a one-line `error` naming the file and what is wrong (a value
    // that is not a whole number, a bind_address that is not an IP address, an unknown key,
    // settings that check() refuses).
    static bool load(const QString &path, AnalysisSettings &settings, QString &error);

    // Ensures: true when the chain can run with these values (every cut-off above 0 and below
    // half the sample rate, the band's low edge below its high edge, both filters faithful in
    // single precision in one of their forms, training_threads from 0 to kMaxTrainingThreads);
    // false with a one-line `error` otherwise.
    bool check(QString &error) const;
    // "fs=2000;hp=200;band=500-900", the short form a log line or record carries.
    QString text() const;

    bool operator==(const AnalysisSettings &other) const;
    bool operator!=(const AnalysisSettings &other) const { return !(*this == other); }
};

extern const char *const kAnalysisSettingsPath;
constexpr int kMaxTrainingThreads = 256;

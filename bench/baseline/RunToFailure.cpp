/*
 * Cuts raw two-axis recordings into fixed-length snapshots and turns each into a row of features,
 * which can also be written out as a CSV table. loadBearings() builds one extractor from the
 * settings, uses it for all files, and passes each axis through append(). The blocks of a row are
 * matched to the x, y and z columns of writeFeatureTable() by position alone, so the order in the
 * two functions must change together.
 */
#include "RunToFailure.h"

#include "Silently.h"
#include "features/FeatureExtractor.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kSamples = 2560;
constexpr float kScale = 0.002f; // int16 steps of 2 milli-g, as the data folder states
constexpr int kOrder = 4;
// Must keep the order in which fill() lists the values, since nothing else ties a column name to
// its number.
const char *const kFeatureNames[] = {"rms",   "peak",      "mean",    "std",      "kurtosis",
                                     "crest", "clearance", "impulse", "centroid", "energy"};

// Through the stored text form, so the row holds what the feature table would.
void append(const SignalFeatures &f, std::vector<double> &row)
{
    QString text;
    f.fill(text);
    for (const QString &value : text.split(','))
        row.push_back(value.toDouble());
}

} // namespace

AnalysisSettings runToFailureSettings()
{
    // The default chain at 2 kHz keeps 200 Hz and up and analyses 500-900 Hz: a tenth and a
    // quarter to nine twentieths of the rate. The same shares at 25.6 kHz, chosen before any
    // failure was looked at, rather than a band tuned on the bearings it is judged on.
    AnalysisSettings s;
    s.sample_rate_hz = 25600;
    s.highpass_hz = 2560;
    s.band_low_hz = 6400;
    s.band_high_hz = 11520;
    return s;
}

bool loadBearings(const QString &folder, const AnalysisSettings &settings,
                  std::vector<Bearing> &bearings, QString &error)
{
    const QStringList files = QDir(folder).entryList({"bearing*.i16"}, QDir::Files, QDir::Name);
    // A folder that does not exist also yields an empty list and ends here.
    if (files.isEmpty()) {
        error = QString("%1: no bearing*.i16 files").arg(folder);
        return false;
    }
    const FeatureExtractor extractor(settings.sample_rate_hz, settings.highpass_hz,
                                     settings.band_low_hz, settings.band_high_hz, kOrder);
    for (const QString &name : files) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            error = QString("%1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        const QByteArray raw = file.readAll();
        // Two int16 values per sample make 2560 * 2 * 2 = 10240 bytes per snapshot.
        const int snapshotBytes = kSamples * 2 * int(sizeof(std::int16_t));
        Bearing bearing;
        // Cuts the four characters of ".i16", so bearing1_1.i16 becomes bearing1_1.
        bearing.name = name.left(name.size() - 4);
        std::vector<float> horizontal(kSamples), vertical(kSamples);
        // A trailing piece shorter than a snapshot is left out: 25000 bytes give two rows, and the
        // last 4520 bytes are ignored.
        for (int offset = 0; offset + snapshotBytes <= raw.size(); offset += snapshotBytes) {
            for (int i = 0; i < kSamples; ++i) {
                std::int16_t pair[2];
                // Copying avoids reading the byte buffer through an int16 pointer. The pair is
                // taken in the host's byte order, horizontal first.
                std::memcpy(pair, raw.constData() + offset + 4 * i, sizeof pair);
                horizontal[i] = float(pair[0]) * kScale;
                vertical[i] = float(pair[1]) * kScale;
            }
            std::vector<double> row;
            silently([&] {
                // Extracted once and appended twice, so the third block equals the first without
                // paying for another extraction.
                const SignalFeatures h = extractor.extract_features(horizontal);
                append(h, row);
                append(extractor.extract_features(vertical), row);
                append(h, row);
            });
            bearing.rows.push_back(std::move(row));
        }
        bearings.push_back(std::move(bearing));
    }
    return true;
}

bool writeFeatureTable(const QString &path, const std::vector<Bearing> &bearings, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QString("%1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream out(&file);
    out << "bearing,snapshot";
    for (const char *axis : {"x", "y", "z"})
        for (const char *feature : kFeatureNames)
            out << ',' << axis << '_' << feature;
    out << '\n';
    for (const Bearing &b : bearings)
        for (std::size_t i = 0; i < b.rows.size(); ++i) {
            out << b.name << ',' << i;
            // The values were parsed from %g text with six significant digits, so nine are enough
            // to reproduce them.
            for (double v : b.rows[i])
                out << ',' << QString::number(v, 'g', 9);
            out << '\n';
        }
    out.flush();
    // The stream buffers its text, so the error state is read after flush(); before that, a failed
    // write such as on a full disk could go unnoticed.
    if (file.error() != QFileDevice::NoError) {
        error = QString("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

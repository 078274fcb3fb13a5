// The per-file class model with and without the defect-frequency ratios, on real bearing
// recordings, leaving one speed out: trained on three speeds' recordings, tested on the fourth.
//
//   bench_defect_inputs DATA_DIR ORDERS   DATA_DIR holds manifest.csv and segments/; ORDERS is
//                                         BPFO,BPFI,BSF,FTF as multiples of the shaft
//
// Every segment is analysed with the service's chain at the recording's rate; its speed is the
// manifest's measured shaft frequency, as a recorder's tachometer would give it in the command.

#include "classifier/RowClassifier.h"
#include "features/FeatureExtractor.h"
#include "features/PhysicalMeasures.h"

#include <QFile>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

struct Segment
{
    int label = 0;
    int speed = 0;
    std::vector<double> features; // the 30 of the service
    std::vector<double> ratios;   // log10 of the defect lines' ratios to their floor
};

constexpr int kRate = 20000;

bool readSegment(const QString &path, std::vector<float> &x)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const auto *v = reinterpret_cast<const float *>(bytes.constData());
    x.resize(size_t(bytes.size()) / 12);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = v[3 * i]; // X = Y = Z: one channel
    return true;
}

double balancedAccuracy(const std::vector<int> &truth, const std::vector<int> &said)
{
    std::map<int, std::pair<int, int>> perClass;
    for (size_t i = 0; i < truth.size(); ++i) {
        ++perClass[truth[i]].second;
        perClass[truth[i]].first += truth[i] == said[i];
    }
    double sum = 0;
    for (const auto &c : perClass)
        sum += double(c.second.first) / c.second.second;
    return sum / double(perClass.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_defect_inputs DATA_DIR BPFO,BPFI,BSF,FTF\n");
        return 1;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QStringList o = QString(argv[2]).split(',');
    if (o.size() != 4)
        return 1;
    MeasureRequest request;
    request.sampleRate = kRate;
    request.units = SampleUnits::MetresPerSecond2; // the ratios need no unit
    request.envelopeHighpassHz = 2000;
    request.orders = {o[0].toDouble(), o[1].toDouble(), o[2].toDouble(), o[3].toDouble()};
    QFile manifest(dir + "/manifest.csv");
    if (!manifest.open(QIODevice::ReadOnly))
        return 1;
    const QStringList header = QString(manifest.readLine()).trimmed().split(',');
    const int fileAt = header.indexOf("file"), classAt = header.indexOf("class"),
              speedAt = header.indexOf("nominal_speed_rpm"),
              shaftAt = header.indexOf("measured_shaft_hz");
    const std::map<QString, int> labels{
        {"healthy", 1}, {"inner race", 2}, {"outer race", 3}, {"ball", 4}};
    // A band for a 20 kHz sensor, chosen before looking: above the shaft's orders and below
    // the accelerometer's resonance.
    FeatureExtractor extractor(kRate, 2000, 3000, 6000, 4);
    std::vector<Segment> segments;
    while (!manifest.atEnd()) {
        const QStringList f = QString(manifest.readLine()).trimmed().split(',');
        if (f.size() != header.size())
            continue;
        std::vector<float> x;
        if (!readSegment(dir + "/" + f[fileAt], x))
            return 1;
        Segment s;
        s.label = labels.at(f[classAt]);
        s.speed = f[speedAt].toInt();
        const SignalFeatures features = extractor.extract_features(x);
        QString text;
        features.fill(text);
        for (int axis = 0; axis < 3; ++axis)
            for (const QString &v : text.split(','))
                s.features.push_back(v.toDouble());
        request.rpm = f[shaftAt].toDouble() * 60;
        AxisMeasures m;
        QString error;
        if (!measureAxis(x, request, m, error))
            return 1;
        for (const auto &defect : m.defect)
            for (const LineFound &line : defect)
                s.ratios.push_back(std::log10(std::max(line.ratio, 1e-3)));
        for (const LineFound &line : m.bpfiSideband)
            s.ratios.push_back(std::log10(std::max(line.ratio, 1e-3)));
        segments.push_back(std::move(s));
    }
    std::set<int> speeds;
    for (const Segment &s : segments)
        speeds.insert(s.speed);
    std::printf("%zu segments, speeds held out in turn:", segments.size());
    for (int v : speeds)
        std::printf(" %d", v);
    std::printf(" rpm; orders %s\n", argv[2]);
    std::printf("%-10s %22s %22s\n", "held out", "30 features", "30 + defect ratios");
    double total[2] = {0, 0};
    for (const int held : speeds) {
        double accuracy[2];
        for (int withRatios = 0; withRatios < 2; ++withRatios) {
            std::vector<RowClassifier::sample_type> trainRows, testRows;
            std::vector<int> trainLabels, testLabels;
            for (const Segment &s : segments) {
                std::vector<double> v = s.features;
                if (withRatios)
                    v.insert(v.end(), s.ratios.begin(), s.ratios.end());
                RowClassifier::sample_type sample;
                sample.set_size(long(v.size()));
                for (size_t i = 0; i < v.size(); ++i)
                    sample(long(i)) = v[i];
                (s.speed == held ? testRows : trainRows).push_back(sample);
                (s.speed == held ? testLabels : trainLabels).push_back(s.label);
            }
            RowClassifier::Model model;
            std::string error;
            if (!RowClassifier::fit(trainRows, trainLabels, {1, 2, 3, 4}, 100, model, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            std::vector<int> said;
            for (const auto &row : testRows)
                said.push_back(RowClassifier::predict(model, row).label);
            accuracy[withRatios] = balancedAccuracy(testLabels, said);
            total[withRatios] += accuracy[withRatios];
        }
        std::printf("%-10d %22.3f %22.3f\n", held, accuracy[0], accuracy[1]);
    }
    std::printf("%-10s %22.3f %22.3f   (balanced accuracy)\n", "mean", total[0] / speeds.size(),
                total[1] / speeds.size());
    return 0;
}

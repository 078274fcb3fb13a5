// The per-file pipeline: a command's data file read, analysed, stored, decided and reported.

#include "RadomForestSAC/RamdomForestCalculate.h"

#include "RadomForestSAC/DecisionGate.h"
#include "RadomForestSAC/PhysicalPart.h"
#include "archive/WaveformKeeper.h"
#include "baseline/TargetBaselines.h"
#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "decision/AlarmDecider.h"
#include "decision/DecisionParts.h"
#include "features/FeatureExtractor.h"
#include "log/LogText.h"
#include "log/Logging.h"
#include "log/OutputLevel.h"
#include "net/TcpClient.h"
#include "net/TcpServerManager.h"
#include "store/AlarmHistory.h"
#include "vibration/AnalysisAdmission.h"
#include "vibration/DataFileGuard.h"
#include "vibration/DataFileName.h"
#include "vibration/VibrationDataReader.h"

#include <QDebug>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// Appends the block of one axis's features to `out`.
void appendFeatureBlock(const SignalFeatures &f, std::string &out)
{
    char buffer[1024] = {0};
    std::snprintf(buffer, 1023,
                  "\n=== Signal Feature Analysis Results ===\n"
                  "Envelope_RMS: %f\n"
                  "Envelope_Peak: %f\n"
                  "Envelope_Mean: %f\n"
                  "Envelope_Std: %f\n"
                  "Envelope_Kurtosis: %f\n"
                  "Envelope_CrestFactor: %f\n"
                  "Envelope_ClearanceFactor: %f\n"
                  "Envelope_ImpulseFactor: %f\n"
                  "Envelope_SpectralCentroid: %f\n"
                  "Envelope_TotalEnergy: %f\n",
                  double(f.Envelope_RMS), double(f.Envelope_Peak), double(f.Envelope_Mean),
                  double(f.Envelope_Std), double(f.Envelope_Kurtosis),
                  double(f.Envelope_CrestFactor), double(f.Envelope_ClearanceFactor),
                  double(f.Envelope_ImpulseFactor), double(f.Envelope_SpectralCentroid),
                  double(f.Envelope_TotalEnergy));
    out += buffer;
}

// The three axes' blocks in one write: one call per file, and whole blocks under concurrency.
void printFeatureBlocks(const SignalFeatures features[3])
{
    std::string text;
    for (int axis = 0; axis < 3; ++axis)
        appendFeatureBlock(features[axis], text);
    OutputLevel::write(stdout, OutputLevel::Debug, text.c_str());
}

// With the baselines on, every entry says what the baseline said and which part decided.
NoveltyRecord noveltyRecordOf(const AlarmDecision &decision, bool baselinesOn)
{
    NoveltyRecord record;
    record.present = baselinesOn;
    if (decision.noveltySaid) {
        record.novelty = decision.novelty;
        record.level = decision.noveltyLevel;
    }
    record.decidedBy = decision.decidedBy;
    return record;
}

bool allFinite(const std::vector<float> &samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

// Long on purpose: its log lines must name this function, and the steps read in their order.
void RamdomForestCalculate::Save_SACDATA(const Dc_SacData &data)
{
    const QString path = resolveDataFileName(data.sacFile);
    if (path.isEmpty()) {
        qWarning() << "Refused sacFile outside the data files:" << data.sacFile;
        return;
    }

    // Nothing is stored or reported for a file that was not read whole: a row of zeros would
    // tell the alarm consumer the machine is healthy and would train the model as a measurement.
    const auto notAnalysed = [&data](const QString &reason) {
        qWarning() << "Data file not analysed:" << data.sacFile << reason;
    };
    DataFileGuard file(kDataDir, featureDatabaseNames());
    QByteArray bytes;
    QString error;
    if (!file.open(path, kMaxDataFileBytes, error)) {
        notAnalysed(error);
        return;
    }
    // One command per file, and the budget of bytes in analysis is waited for, not exceeded.
    AnalysisAdmission &admission = AnalysisAdmission::shared();
    if (!admission.admit(file.identity(), analysisBytes(file.identity().size), error)) {
        notAnalysed(error);
        return;
    }
    auto finished = qScopeGuard([&] { admission.finish(file.identity()); });
    if (!file.read(bytes, error)) {
        notAnalysed(error);
        return;
    }
    std::vector<float> xs, ys, zs;
    {
        VibrationDataReader reader(nullptr);
        reader.readBytes(bytes);
        QByteArray().swap(bytes);
        reader.printDataInfo();
        reader.convertToRawFormat(xs, ys, zs);
    }
    if (xs.empty()) {
        notAnalysed(QStringLiteral("no complete block of 20 groups"));
        return;
    }
    // As the keeper's tool refuses them: features of nan would be stored, trained on and
    // decided as a measurement.
    if (!allFinite(xs) || !allFinite(ys) || !allFinite(zs)) {
        notAnalysed(QStringLiteral("holds a sample that is not a finite number"));
        return;
    }

    PhysicalPart physical;
    {
        const std::vector<float> *axes[3] = {&xs, &ys, &zs};
        if (!measurePhysics(settings, data.target, data.rpm, axes, physical, error))
            qWarning() << "Physical measures not taken:" << data.sacFile << error;
    }

    SignalFeatures features[3];
    {
        FeatureExtractor extractor(settings.sample_rate_hz, settings.highpass_hz,
                                   settings.band_low_hz, settings.band_high_hz, 4);
        features[0] = extractor.extract_features(xs);
        std::vector<float>().swap(xs);
        features[1] = extractor.extract_features(ys);
        std::vector<float>().swap(ys);
        features[2] = extractor.extract_features(zs);
        std::vector<float>().swap(zs);
    }
    admission.releaseBytes(file.identity());
    // Finite samples too large to square (above about 1.8e19) still overflow the envelope.
    if (!features[0].allFinite() || !features[1].allFinite() || !features[2].allFinite()) {
        notAnalysed(QStringLiteral("holds samples whose features are not finite numbers"));
        return;
    }

    printFeatureBlocks(features);
    QString texts[3];
    for (int axis = 0; axis < 3; ++axis)
        features[axis].fill(texts[axis]);
    qDebug() << "x " << texts[0];

    // Only a stored row lets the file go, and only while the name still holds the bytes that
    // were read; otherwise a later command can name it again.
    std::optional<TargetBaselines::Turn> turn;
    if (baselines)
        turn.emplace(baselines->begin(data.target, baselineRowOf(texts, physical)));
    const auto storeAndRemove = [&](const AlarmRecord &alarm, const NoveltyRecord &novelty) {
        const SACRecord record{data.startIds, data.endIds, data.target, 0,
                               texts[0],      texts[1],    texts[2]};
        const PhysicalRecord *measures = physical.measured ? &physical.record : nullptr;
        qint64 rowId = 0;
        const bool stored =
            turn ? insertAnalysedRow(featureDbPath(), record, alarm, novelty,
                                     turn->write ? &*turn->write : nullptr, nullptr, &rowId,
                                     measures)
                 : insertAnalysedRow(featureDbPath(), record, alarm, nullptr, &rowId, measures);
        if (turn)
            baselines->end(*turn, stored);
        if (!stored) {
            qWarning() << "Insert failed!";
            return;
        }
        // The file goes (or is kept in the archive, now that its row is durable), then the
        // admission forgets it; a new file may take its inode at once, and its command waits
        // for that instead of being refused. From then on the key may be the new file's, so it
        // is not finished again here.
        finished.dismiss();
        const QString reason =
            keeper->reasonToKeep(data.target, alarm.present && alarm.typealarm > 0);
        if (!admission.finishWith(file.identity(), [&] {
                return keeper->keepOrRemove(file, rowId, data.sacFile, reason, error);
            }))
            qWarning() << "Data file kept:" << data.sacFile << error;
    };
    // A learned baseline or the physical part decides without any model, and never waits for
    // one.
    const bool baselineSaid = turn && turn->said;
    if (!predictEnabled.load() && !baselineSaid && !physical.verdict.says()) {
        storeAndRemove(AlarmRecord(), NoveltyRecord());
        return;
    }
    gate->pass(
        [&] {
            AlarmDecision decision = predictEnabled.load() ? decideAlarm(texts) : AlarmDecision();
            addPartSays(decision, baselineSaid, baselineSaid ? turn->step.novelty.score : 0.0,
                        baselineSaid ? turn->step.level : 0, &physical.verdict);
            return decision;
        },
        [&](const AlarmDecision &decision) {
            physical.record.decidedBy = decision.decidedBy;
            storeAndRemove(reportDecision(decision, data), noveltyRecordOf(decision, bool(turn)));
        });
}

AlarmRecord RamdomForestCalculate::reportDecision(const AlarmDecision &decision,
                                                  const Dc_SacData &data)
{
    AlarmRecord alarm;
    if (!decision.decided) {
        TORVO_LOG("No model decides this file: not reported");
        return alarm;
    }
    TORVO_LOG("报警类型: {}", decision.typealarm);
    StreamInfo info;
    info.typealarm = decision.typealarm;
    info.target = data.target;
    info.startIds = data.startIds;
    info.endIds = data.endIds;
    alarm.present = true;
    alarm.typealarm = decision.typealarm;
    alarm.delivered = SendStreamAlarminfo(info);
    // A file no model judged names the part that did.
    alarm.model =
        decision.decidedBy.isEmpty() || decision.modelSaid ? decision.model() : decision.decidedBy;
    std::copy(std::begin(decision.axis), std::end(decision.axis), alarm.axis);
    alarm.label = decision.label;
    alarm.score = decision.score;
    return alarm;
}

bool RamdomForestCalculate::SendStreamAlarminfo(const StreamInfo &info)
{
    TcpClient client("127.0.0.1", 5999, nullptr);
    const std::string report = QString::fromUtf8(alarmReportJson(info)).toUtf8().toStdString();
    if (!client.sendData(report.c_str()))
        return false;
    TORVO_LOG("发送流式报警信息成功");
    return true;
}

AlarmDecision RamdomForestCalculate::decideAlarm(const QString texts[3])
{
    std::shared_lock<std::shared_mutex> lock(decisionMutex);
    return AlarmDecider(*classifier, *rowClassifier).decideAlarm(texts, activeClasses);
}

/*
 * Turns the three feature texts of one file into an alarm decision. The texts are parsed to float
 * vectors and checked for non-finite values, then exactly one model is asked: the per-axis forest
 * when the class table is empty, the class model on one joined row otherwise. Every early exit
 * before a model has answered returns the decision with decided still false.
 */
#include "decision/AlarmDecider.h"

#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "log/LogText.h"
#include "log/Logging.h"
#include "store/TrainingSamples.h"

#include <algorithm>
#include <cmath>

namespace {

bool allFinite(const std::vector<float> &values)
{
    // An empty vector passes, because all_of over no elements is true; only values that are
    // present can fail here.
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

AlarmDecider::AlarmDecider(RandomForestClassifier &axisModel, RowClassifier &classModel)
    : axisModel(axisModel), classModel(classModel)
{
}

AlarmDecision AlarmDecider::decideAlarm(const QString texts[3],
                                        const QList<LabelClass> &classes) const
{
    AlarmDecision decision;
    const std::vector<float> features[3] = {parseFeatureText(texts[0], true),
                                            parseFeatureText(texts[1], true),
                                            parseFeatureText(texts[2], true)};
    // A forest maps nan to some leaf, often that of "no alarm": no model's say is worth a report.
    if (!allFinite(features[0]) || !allFinite(features[1]) || !allFinite(features[2])) {
        TORVO_LOG("No decision: a feature is not a finite number");
        return decision;
    }
    if (classes.isEmpty()) {
        static const char *const kAxisLines[3] = {
            "x轴测试样本预测类别: {}", "y轴测试样本预测类别: {}", "z轴测试样本预测类别: {}"};
        TORVO_LOG("xlist: {}", texts[0].split(',', Qt::KeepEmptyParts).size());
        bool predicted = true;
        for (int axis = 0; axis < 3; ++axis) {
            // predict stands left of && so that every axis is predicted and logged even after an
            // earlier one failed. One failed axis is enough to leave the file undecided.
            predicted = axisModel.predict(features[axis], decision.axis[axis]) && predicted;
            TORVO_LOG(kAxisLines[axis], decision.axis[axis]);
        }
        decision.typealarm =
            pickPriorityValue(decision.axis[0], decision.axis[1], decision.axis[2]);
        decision.decided = predicted;
        return decision;
    }
    // Set before the model is asked, so an undecided result still names "classes" as its model.
    decision.byClass = true;
    RowClassifier::sample_type sample;
    RowClassifier::Prediction prediction;
    if (!RowClassifier::row_sample(features[0], features[1], features[2], sample) ||
        !classModel.predict(sample, prediction)) {
        // Undecided, not "no alarm": the caller reports nothing rather than a healthy machine.
        TORVO_LOG("文件预测失败");
        return decision;
    }
    decision.label = prediction.label;
    decision.score = prediction.score;
    // The label is looked up in the caller's table; when it is not there, label and score stay
    // filled in for the log and the record, but decided stays false.
    const LabelClass *cls = findClass(classes, prediction.label);
    // A class the table does not name has no alarm level to report.
    decision.typealarm = cls ? cls->alarm : 0;
    decision.decided = cls != nullptr;
    TORVO_LOG("文件预测类别: {} ({}) score {:.3f}", prediction.label,
              cls ? logText(cls->name) : std::string(), prediction.score);
    return decision;
}

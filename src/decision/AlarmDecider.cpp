#include "decision/AlarmDecider.h"

#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "log/LogText.h"
#include "log/Logging.h"
#include "store/TrainingSamples.h"

AlarmDecider::AlarmDecider(RandomForestClassifier &axisModel, RowClassifier &classModel)
    : axisModel(axisModel), classModel(classModel)
{
}

AlarmDecision AlarmDecider::decideAlarm(const QString texts[3],
                                        const QList<LabelClass> &classes) const
{
    AlarmDecision decision;
    if (classes.isEmpty()) {
        TORVO_LOG("xlist: {}", texts[0].split(',', Qt::KeepEmptyParts).size());
        decision.axis[0] = axisModel.predict(parseFeatureText(texts[0], true));
        TORVO_LOG("x轴测试样本预测类别: {}", decision.axis[0]);
        decision.axis[1] = axisModel.predict(parseFeatureText(texts[1], true));
        TORVO_LOG("y轴测试样本预测类别: {}", decision.axis[1]);
        decision.axis[2] = axisModel.predict(parseFeatureText(texts[2], true));
        TORVO_LOG("z轴测试样本预测类别: {}", decision.axis[2]);
        decision.typealarm =
            pickPriorityValue(decision.axis[0], decision.axis[1], decision.axis[2]);
        return decision;
    }
    decision.byClass = true;
    RowClassifier::sample_type sample;
    RowClassifier::Prediction prediction;
    if (!RowClassifier::row_sample(parseFeatureText(texts[0], true),
                                   parseFeatureText(texts[1], true),
                                   parseFeatureText(texts[2], true), sample) ||
        !classModel.predict(sample, prediction)) {
        // As the per-axis model's failed predictions do, a failure raises no alarm.
        TORVO_LOG("文件预测失败");
        return decision;
    }
    decision.label = prediction.label;
    decision.score = prediction.score;
    const LabelClass *cls = findClass(classes, prediction.label);
    decision.typealarm = cls ? cls->alarm : 0;
    TORVO_LOG("文件预测类别: {} ({}) score {:.3f}", prediction.label,
              cls ? logText(cls->name) : std::string(), prediction.score);
    return decision;
}

/*
 * Joins the time-ordered points of one target with its stored novelty scores and shows the result
 * as a picture, JSON, CSV or table. The baseline and the scores are read first, and without a
 * learned baseline nothing is drawn or printed. Scores are looked up by row id to build one score
 * point per trend point in the same order, which lets the output loops pair both vectors by index.
 * The picture is drawn before any text is written.
 */
#include "torvoctl/commands/TrendScore.h"

#include "torvoctl/cli/Cli.h"
#include "torvoctl/views/ScorePlot.h"

#include "log/LogText.h"
#include "store/BaselineTable.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int showScoreTrend(const QString &db, const TrendRequest &req,
                   const std::vector<TrendPoint> &points, bool csv, bool json)
{
    BaselineState state;
    bool found = false;
    QList<RowNovelty> scores;
    QString error;
    if (!readBaseline(db, req.target, state, found, error) ||
        !readTargetNovelty(db, req.target, scores, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    // A baseline that is stored but not yet learned is treated like none, since the picture and
    // the JSON use its thresholds.
    if (!found || !state.learned)
        return cli::fail(cli::Usage, QString("trend: target '%1' has no learned baseline yet "
                                             "(see torvoctl baseline)")
                                         .arg(QString::fromUtf8(visibleText(req.target.toUtf8()))));
    // insert() replaces an earlier entry, so if a row id occurs twice the later score counts.
    QHash<qint64, RowNovelty> byRow;
    for (const RowNovelty &s : scores)
        byRow.insert(s.rowId, s);
    std::vector<ScorePoint> series;
    for (const TrendPoint &p : points) {
        ScorePoint s;
        s.seconds = p.seconds;
        // Membership goes by row id, not by time, and includes both ends: with 10 and 19 as first
        // and last, rows 10 and 19 are both inside.
        s.inBaseline = p.id >= state.firstRowId && p.id <= state.lastRowId;
        const auto it = byRow.constFind(p.id);
        // A row without a score is still added, with `scored` unset. Skipping it would shift
        // `series` against `points`.
        if (it != byRow.constEnd()) {
            s.scored = true;
            s.score = it->novelty;
            s.level = it->level;
        }
        series.push_back(s);
    }
    if (!req.png.isEmpty() && !drawScoreTrend(req, series, state.alert, state.alarm, error))
        return cli::fail(cli::Unreachable, "trend: " + error);
    QByteArray out;
    if (json) {
        QJsonArray all;
        for (std::size_t i = 0; i < points.size(); ++i) {
            QJsonObject o{
                {"id", points[i].id}, {"time", points[i].when}, {"baseline", series[i].inBaseline}};
            // A default QJsonValue is null, so an unscored row shows null and cannot be mistaken
            // for a score of 0.
            o["score"] = series[i].scored ? QJsonValue(series[i].score) : QJsonValue();
            o["level"] = series[i].scored ? QJsonValue(series[i].level) : QJsonValue();
            all.append(o);
        }
        out = QJsonDocument(QJsonObject{{"target", req.target},
                                        {"alert", state.alert},
                                        {"alarm", state.alarm},
                                        {"points", all}})
                  .toJson(QJsonDocument::Compact) +
              "\n";
    } else if (csv || req.png.isEmpty()) {
        out = csv ? "id,time,baseline,score,level\n" : "id  time  baseline  score  level\n";
        // One format serves both outputs, because arg() puts the separator in at every %2. An
        // unscored row leaves its last two fields empty, so its CSV line ends in two commas.
        const char *sep = csv ? "," : "  ";
        for (std::size_t i = 0; i < points.size(); ++i)
            out += QString("%1%2%3%2%4%2%5%2%6\n")
                       .arg(points[i].id)
                       .arg(sep)
                       .arg(QString::fromUtf8(visibleText(points[i].when.toUtf8())))
                       .arg(series[i].inBaseline ? 1 : 0)
                       .arg(series[i].scored ? QString::number(series[i].score, 'f', 3) : "")
                       .arg(series[i].scored ? QString::number(series[i].level) : "")
                       .toUtf8();
    } else {
        out = QString("Picture: %1 (novelty score of target %2, %3 rows)\n")
                  .arg(QString::fromUtf8(visibleText(req.png.toUtf8())),
                       QString::fromUtf8(visibleText(req.target.toUtf8())))
                  .arg(points.size())
                  .toUtf8();
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // Output is buffered, so a failed write, such as on a full disk, may show only at the flush.
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}

// The baseline's text blob: its round trip is exact, and what is not a blob is refused.

#include "BaselineTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(BaselineText, RoundTripIsByteExactAndScoresTheSame)
{
    const BaselineModel model = learned(noisyRows(100, 0.05, 51));
    const QByteArray blob = model.text();
    BaselineModel read;
    QString error;
    ASSERT_TRUE(BaselineModel::parse(blob, read, error)) << error.toStdString();
    EXPECT_EQ(read.text(), blob);
    EXPECT_EQ(read.usedRows(), 100);
    EXPECT_EQ(read.options().persistence, model.options().persistence);
    for (const auto &row : noisyRows(50, 0.2, 52)) {
        const NoveltyScore a = model.score(row), b = read.score(row);
        ASSERT_EQ(a.score, b.score);
        ASSERT_EQ(a.ratio, b.ratio);
        ASSERT_EQ(a.distance, b.distance);
    }
    // Thirty columns: the lower triangle of the precision is most of it; a few kilobytes.
    EXPECT_LT(blob.size(), 16 * 1024);
}

TEST(BaselineText, RefusesWhatIsNotABlob)
{
    const QByteArray blob = learned(noisyRows(20, 0.05, 53)).text();
    QByteArray shortCentre = blob;
    const int centre = shortCentre.indexOf("\ncentre ") + 8;
    shortCentre.remove(centre, shortCentre.indexOf(' ', centre) + 1 - centre);
    QByteArray nan = blob;
    nan.replace("\nlimits ", "\nlimits nan ");
    // The first spread replaced by a zero, the count of values kept.
    QByteArray zeroSpread = blob;
    const int spread = zeroSpread.indexOf("\nspread ") + 8;
    zeroSpread.replace(spread, zeroSpread.indexOf(' ', spread) - spread, "0");
    const struct
    {
        const char *name;
        QByteArray text;
        const char *error;
    } refused[] = {
        {"empty", QByteArray(), "not a baseline blob of format 'torvo-baseline 1'"},
        {"another format", QByteArray(blob).replace("baseline 1", "baseline 2"),
         "not a baseline blob of format 'torvo-baseline 1'"},
        {"cut short", blob.left(blob.size() / 2),
         "not a baseline blob of format 'torvo-baseline 1'"},
        {"a value that is not a number", nan, "baseline blob: line 'limits nan ..."},
        {"a column missing", shortCentre,
         "baseline blob: its lines disagree on the number of features"},
        {"a spread of zero", zeroSpread,
         "baseline blob: a limit, spread or persistence is not positive"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        BaselineModel model;
        QString error;
        EXPECT_FALSE(BaselineModel::parse(r.text, model, error));
        // The blob's own values follow in the line quoted; the kind of refusal comes first.
        EXPECT_EQ(error.toStdString().substr(0, 30), std::string(r.error).substr(0, 30));
    }
}

} // namespace

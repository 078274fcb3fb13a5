// The baseline against synthetic machines whose answers are known: what it learns, the files
// at which the levels are raised, and the inputs it refuses.

#include "BaselineTestSupport.h"

#include "baseline/FeatureColumns.h"
#include "baseline/NoveltyDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

constexpr int kNever = -1;

struct Case
{
    const char *name;
    Rows baseline;
    // The row of file i after the baseline.
    std::function<std::vector<double>(int)> file;
    int files;
    int firstAlert; // first file with level >= 1, or kNever
    int firstAlarm; // first file with level 2, or kNever
};

std::vector<Case> cases()
{
    const Rows constant(20, healthyRow());
    const Rows noisy = noisyRows(100, 0.05, 11);
    const Rows healthy = noisyRows(600, 0.05, 12);
    return {
        {"constant baseline, the same row", constant, [](int) { return healthyRow(); }, 50, kNever,
         kNever},
        {"constant baseline, energies doubled", constant,
         [](int) { return withEnergy(healthyRow(), 2.0); }, 10, 2, 2},
        {"one outlier among healthy files", noisy,
         [=](int i) { return i == 10 ? withEnergy(healthy[i], 4.0) : healthy[i]; }, 30, kNever,
         kNever},
        // A 0.4 % rise per file: the ratio part, i * 0.004 over this baseline's limit of about
        // 0.052, passes the alert (2) at file 26 and the alarm (3) at file 39, each two files
        // later for the persistence.
        {"slow drift", noisy, [=](int i) { return withEnergy(healthy[i], std::exp(0.004 * i)); },
         120, 28, 41},
        {"step change to three times the energy", noisy,
         [=](int i) { return withEnergy(healthy[i], i < 20 ? 1.0 : 3.0); }, 40, 22, 22},
        // An impulsive axis with flat energies: only the distance part can see it.
        {"kurtosis quadrupled, energies flat", noisy,
         [=](int i) {
             std::vector<double> row = healthy[i];
             for (int a = 0; a < 3 && i >= 20; ++a)
                 row[10 * a + 4] *= 4.0;
             return row;
         },
         40, 22, 22},
    };
}

TEST(BaselineModel, KnownAnswers)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        NoveltyDetector detector(learned(c.baseline));
        int firstAlert = kNever, firstAlarm = kNever;
        for (int i = 0; i < c.files; ++i) {
            const NoveltyStep step = detector.add(c.file(i));
            ASSERT_TRUE(step.scored);
            ASSERT_TRUE(std::isfinite(step.novelty.score));
            if (step.level >= 1 && firstAlert == kNever)
                firstAlert = i;
            if (step.level == 2 && firstAlarm == kNever)
                firstAlarm = i;
        }
        EXPECT_EQ(firstAlert, c.firstAlert);
        EXPECT_EQ(firstAlarm, c.firstAlarm);
    }
}

TEST(BaselineModel, ConstantBaselineScoresZeroAndRatiosExactly)
{
    // Identical rows spread by nothing: no division by zero; the unchanged row scores 0 and
    // a doubled energy scores log 2 over the least ratio limit, log 1.05.
    const BaselineModel model = learned(Rows(20, healthyRow()));
    EXPECT_EQ(model.usedRows(), 20);
    EXPECT_DOUBLE_EQ(model.ratioLimit(), std::log(1.05));
    EXPECT_DOUBLE_EQ(model.distanceLimit(), 1.0);
    const NoveltyScore same = model.score(healthyRow());
    EXPECT_EQ(same.score, 0.0);
    const NoveltyScore doubled = model.score(withEnergy(healthyRow(), 2.0));
    EXPECT_NEAR(doubled.ratio, std::log(2.0) / std::log(1.05), 1e-9);
    EXPECT_TRUE(std::isfinite(doubled.distance));
}

TEST(BaselineModel, HealthyFilesStayBelowTheAlert)
{
    // The limits come from the baseline's own leave-one-out scores, so files from the same
    // machine mostly score below 1; none reaches the alert at 2 three times in a row.
    NoveltyDetector detector(learned(noisyRows(100, 0.05, 21)));
    int above = 0;
    for (const auto &row : noisyRows(2000, 0.05, 22)) {
        const NoveltyStep step = detector.add(row);
        above += step.novelty.score > 1.0 ? 1 : 0;
        ASSERT_EQ(step.level, 0);
    }
    EXPECT_LT(above, 2000 / 5);
}

struct Refusal
{
    const char *name;
    Rows rows;
    BaselineOptions options;
    const char *error;
    FeatureColumns columns = storedRowColumns(3);
};

TEST(BaselineModel, RefusesWhatCannotMakeABaseline)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Rows unusable = noisyRows(12, 0.05, 31);
    unusable[0][3] = nan;
    unusable[5][29] = inf;
    unusable[7][0] = -inf;
    Rows ragged = noisyRows(12, 0.05, 32);
    ragged[4].pop_back();
    BaselineOptions backwards;
    backwards.alarmMargin = backwards.alertMargin;
    BaselineOptions noPersistence;
    noPersistence.persistence = 0;
    const Refusal refusals[] = {
        {"nine rows", noisyRows(9, 0.05, 33), BaselineOptions(),
         "a baseline needs at least 10 rows with finite features; 9 given, 0 of them with "
         "non-finite values"},
        {"twelve rows, three not finite", unusable, BaselineOptions(),
         "a baseline needs at least 10 rows with finite features; 12 given, 3 of them with "
         "non-finite values"},
        {"a row one feature short", ragged, BaselineOptions(),
         "a baseline row has 29 features where 30 were expected"},
        {"alarm not above alert", noisyRows(20, 0.05, 34), backwards,
         "baseline options make no levels: persistence must be at least 1, the quantile in "
         "(0, 1], the margins positive and alarm above alert"},
        {"no persistence", noisyRows(20, 0.05, 34), noPersistence,
         "baseline options make no levels: persistence must be at least 1, the quantile in "
         "(0, 1], the margins positive and alarm above alert"},
        {"offsets for fewer columns", noisyRows(20, 0.05, 35), BaselineOptions(),
         "baseline columns: none named, or their kinds and offsets disagree in number",
         FeatureColumns{storedRowColumns(3).energy, {0.0}}},
        {"no columns", Rows(), BaselineOptions(),
         "baseline columns: none named, or their kinds and offsets disagree in number",
         FeatureColumns()},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        BaselineModel model;
        QString error;
        EXPECT_FALSE(BaselineModel::learn(r.rows, r.columns, r.options, model, error));
        EXPECT_EQ(error.toStdString(), r.error);
    }
}

TEST(BaselineModel, RowsWithNonFiniteFeaturesTakeNoPartAndAreCounted)
{
    Rows rows = noisyRows(13, 0.05, 41);
    const BaselineModel clean = learned(Rows(rows.begin() + 3, rows.end()));
    for (int k = 0; k < 3; ++k)
        rows[k][k] = std::numeric_limits<double>::quiet_NaN();
    const BaselineModel model = learned(rows);
    EXPECT_EQ(model.usedRows(), 10);
    EXPECT_EQ(model.skippedRows(), 3);
    // The same statistics as from the ten finite rows alone.
    const std::vector<double> probe = withEnergy(healthyRow(), 1.5);
    EXPECT_EQ(model.score(probe).score, clean.score(probe).score);
}

} // namespace

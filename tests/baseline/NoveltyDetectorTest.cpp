// The persistence rule: a level is raised after K files in a row reach it and dropped after K
// files in a row stay below the threshold of the level under it; a file without a score
// changes nothing.

#include "BaselineTestSupport.h"

#include "baseline/NoveltyDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// A row whose energies are raised until it scores `target`.
std::vector<double> rowScoring(const BaselineModel &model, double target)
{
    double low = 1.0, high = 4.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (model.score(withEnergy(healthyRow(), mid)).score < target ? low : high) = mid;
    }
    return withEnergy(healthyRow(), low);
}

TEST(NoveltyDetector, PersistenceRaisesAndDrops)
{
    const BaselineModel model = learned(noisyRows(100, 0.05, 61));
    std::vector<double> nan = healthyRow();
    nan[0] = std::numeric_limits<double>::quiet_NaN();
    // H healthy, M above the baseline's limit but below the alert, L alert, A alarm, N not
    // finite; the levels in force after each file.
    const std::vector<double> rows[] = {healthyRow(), rowScoring(model, 1.5),
                                        rowScoring(model, 2.5), withEnergy(healthyRow(), 4.0), nan};
    const int instant[] = {0, 0, 1, 2};
    const struct
    {
        const char *files;
        const char *levels;
    } cases[] = {
        {"AAH", "000"},
        {"AAA", "002"},
        {"AAAHH", "00222"},
        {"AAAHHH", "002220"},
        {"AAAHAHAH", "00222222"},
        {"LLL", "001"},
        {"LLLAAA", "001112"},
        {"ALA", "001"},
        // An alarm is held while the files stay above the alert, and drops to the alert when
        // they fall between the baseline's limit and the alert.
        {"AAALLL", "002222"},
        {"AAAMMM", "002221"},
        {"LLLMMMHHH", "001111110"},
        {"LLLHMH", "001111"},
        {"AANA", "0002"},
        {"AAAHHNH", "0022220"},
        {"HAHAHAHA", "00000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files);
        NoveltyDetector detector(model);
        std::string levels;
        for (const char *f = c.files; *f; ++f) {
            const int kind = std::string("HMLAN").find(*f);
            const NoveltyStep step = detector.add(rows[kind]);
            ASSERT_EQ(step.scored, *f != 'N');
            if (step.scored) {
                ASSERT_EQ(step.instantLevel, instant[kind]);
            }
            levels += char('0' + step.level);
        }
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(detector.unscoredRows(),
                  int(std::count(c.files, c.files + strlen(c.files), 'N')));
    }
}

// A restarted service takes up the levels where the stored history left them: a detector
// restored from the last scores and the level in force goes on exactly as the one never stopped.
TEST(NoveltyDetector, RestoredFromItsHistoryGoesOnAlike)
{
    const BaselineModel model = learned(noisyRows(100, 0.05, 61));
    const std::vector<double> rows[] = {healthyRow(), rowScoring(model, 1.5),
                                        rowScoring(model, 2.5), withEnergy(healthyRow(), 4.0)};
    const char *const files = "HLLAAAAMLMHHLLLAHH";
    for (std::size_t cut = 0; cut <= std::strlen(files); ++cut) {
        SCOPED_TRACE(cut);
        NoveltyDetector whole(model);
        std::vector<double> scores;
        int level = 0;
        std::string expected, got;
        for (std::size_t i = 0; files[i]; ++i) {
            const NoveltyStep step = whole.add(rows[std::string("HMLA").find(files[i])]);
            expected += char('0' + step.level);
            if (i < cut) {
                scores.push_back(step.novelty.score);
                level = step.level;
            }
        }
        NoveltyDetector restarted(model);
        restarted.restore(scores, level);
        got = expected.substr(0, cut);
        for (std::size_t i = cut; files[i]; ++i)
            got += char('0' + restarted.add(rows[std::string("HMLA").find(files[i])]).level);
        EXPECT_EQ(got, expected);
    }
}

} // namespace

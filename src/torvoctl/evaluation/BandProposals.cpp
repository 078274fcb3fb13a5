// The bands the kurtogram proposes for the service: the settings that make it analyse a band,
// and the bands ranked over the three axes together.

#include "torvoctl/evaluation/BandProposals.h"

#include <algorithm>
#include <cmath>

bool settingsForBand(const KurtogramBand &band, int rate, AnalysisSettings &settings)
{
    const double nyquist = rate / 2.0;
    settings.sample_rate_hz = rate;
    settings.band_low_hz = int(std::lround(band.lowHz));
    settings.band_high_hz = int(std::lround(std::min(band.highHz, 0.95 * nyquist)));
    settings.highpass_hz = std::max(1, int(std::lround(0.4 * settings.band_low_hz)));
    QString ignored;
    return settings.band_low_hz > 0 && settings.check(ignored);
}

namespace {

constexpr int kShown = 5;

// The settings of each band of the layout, found when first asked for: checking them designs
// both filters, too slow to repeat for every band of every ranking.
class BandSettings
{
public:
    BandSettings(const std::vector<KurtogramBand> &bands, int rate)
        : bands(bands), rate(rate), state(bands.size(), 0), settings(bands.size())
    {
    }
    // The settings of band i, or null when the service could not analyse it.
    const AnalysisSettings *of(std::size_t i)
    {
        if (state[i] == 0)
            state[i] = settingsForBand(bands[i], rate, settings[i]) ? 1 : -1;
        return state[i] > 0 ? &settings[i] : nullptr;
    }

private:
    const std::vector<KurtogramBand> &bands;
    int rate;
    std::vector<signed char> state; // 0 not yet known, 1 analysable, -1 not
    std::vector<AnalysisSettings> settings;
};

// A kurtosis that is not a number ranks last.
double rankable(double kurtosis)
{
    return std::isnan(kurtosis) ? -HUGE_VAL : kurtosis;
}

// Ensures: the bands the service can analyse, strongest first by `kurtosis`, each settings
// once: at most `limit` of them, and none after the one with the settings `until`, if given.
std::vector<BandProposal> ranked(const std::vector<KurtogramBand> &bands,
                                 const std::vector<double> &kurtosis, BandSettings &known,
                                 std::size_t limit, const AnalysisSettings *until = nullptr)
{
    std::vector<std::size_t> order(bands.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rankable(kurtosis[a]) > rankable(kurtosis[b]);
    });
    std::vector<BandProposal> out;
    for (const std::size_t i : order) {
        const AnalysisSettings *settings = known.of(i);
        if (!settings)
            continue;
        const bool seen = std::any_of(
            out.begin(), out.end(), [&](const BandProposal &o) { return o.settings == *settings; });
        if (seen)
            continue;
        BandProposal p;
        p.band = bands[i];
        p.band.kurtosis = kurtosis[i];
        p.settings = *settings;
        out.push_back(p);
        if (out.size() == limit || (until && *settings == *until))
            break;
    }
    return out;
}

} // namespace

// The service analyses one band on every axis: bands ranked by the mean of the axes' kurtosis,
// each with its place on every axis's own ranking.
void proposeBands(BandFindings &f)
{
    const std::vector<KurtogramBand> &layout = f.kurtograms[0];
    std::vector<double> mean(layout.size(), 0.0), perAxis[3];
    for (int a = 0; a < 3; ++a)
        for (std::size_t i = 0; i < layout.size(); ++i) {
            perAxis[a].push_back(f.kurtograms[a][i].kurtosis);
            mean[i] += f.kurtograms[a][i].kurtosis / 3.0;
        }
    BandSettings known(layout, f.rate);
    f.proposals = ranked(layout, mean, known, kShown);
    for (BandProposal &p : f.proposals) {
        for (int a = 0; a < 3; ++a) {
            // Every axis ranks the same bands, so the walk ends at the proposal's settings.
            const std::vector<BandProposal> above =
                ranked(layout, perAxis[a], known, layout.size(), &p.settings);
            p.axisRank[a] = int(above.size());
            p.axisKurtosis[a] = above.back().band.kurtosis;
        }
    }
    f.largest = f.proposals.empty() ? NAN : f.proposals.front().band.kurtosis;
}

/*
 * Builds the list of analysis bands to try at one sample rate: the band in use, the impulsive
 * kurtogram proposals, the given bands and last a regular grid. They all go through addCandidate,
 * so equal settings appear once, at the place of their first source. Bands in use, given or from
 * the grid that cannot run at the rate become notes instead of candidates.
 */
#include "torvoctl/evaluation/TuneCandidates.h"

#include "torvoctl/evaluation/BandProposals.h"

#include <algorithm>
#include <cmath>

namespace tune {

namespace {

void addCandidate(std::vector<Candidate> &out, const Candidate &c)
{
    for (Candidate &o : out)
        if (o.settings == c.settings) {
            // A band in use that the grid meets too reads "in use, grid"; the same source is not
            // added twice.
            if (!o.source.split(", ").contains(c.source))
                o.source += ", " + c.source;
            // A kurtosis already known stays; only NaN gives way to the newcomer's.
            if (std::isnan(o.kurtosis))
                o.kurtosis = c.kurtosis;
            return;
        }
    out.push_back(c);
}

// A band the keeper or the grid names, with the high-pass kurtogram proposals get; a note when
// the service cannot run it at `rate`.
void addBand(std::vector<Candidate> &out, double low, double high, int rate, const QString &source,
             QStringList &notes)
{
    Candidate c;
    c.source = source;
    if (!settingsForBand({0, low, high, NAN}, rate, c.settings)) {
        // This reason stands when the low edge is not above 0; otherwise check() supplies its own.
        QString why = "its low edge is 0 Hz";
        if (c.settings.band_low_hz > 0)
            c.settings.check(why);
        notes << QString("%1 band %2-%3 Hz skipped: %4")
                     .arg(source)
                     .arg(std::lround(low))
                     .arg(std::lround(high))
                     .arg(why);
        return;
    }
    addCandidate(out, c);
}

} // namespace

std::vector<Candidate> candidateBands(const AnalysisSettings &inUse, int rate,
                                      const BandFindings &findings,
                                      const std::vector<std::pair<int, int>> &given,
                                      QStringList &notes)
{
    std::vector<Candidate> out;
    Candidate used;
    used.settings = inUse;
    used.settings.sample_rate_hz = rate;
    used.source = "in use";
    if (inUse.sample_rate_hz != rate)
        notes << QString("the settings in use are for %1 Hz: their band is tried at %2 Hz")
                     .arg(inUse.sample_rate_hz)
                     .arg(rate);
    QString why;
    if (used.settings.check(why))
        addCandidate(out, used);
    else
        notes << QString("the band in use %1-%2 Hz skipped at %3 Hz: %4")
                     .arg(inUse.band_low_hz)
                     .arg(inUse.band_high_hz)
                     .arg(rate)
                     .arg(why);
    if (findings.impulsive()) {
        const std::size_t shown =
            std::min<std::size_t>(findings.proposals.size(), std::size_t(kKurtogramBands));
        for (std::size_t i = 0; i < shown; ++i) {
            const BandProposal &p = findings.proposals[i];
            // Written as a negated >= so that a NaN kurtosis ends the loop too. The first proposal
            // that falls short stops it, whatever follows.
            if (!(p.band.kurtosis >= Kurtogram::kImpulsive))
                break;
            addCandidate(out, {p.settings, "kurtogram", p.band.kurtosis});
        }
    } else {
        notes << "the kurtogram found nothing impulsive: none of its bands is tried";
    }
    for (const auto &[low, high] : given)
        addBand(out, low, high, rate, "given", notes);
    const double nyquist = rate / 2.0;
    // Each step halves the width, and bands overlap by half. At 8000 Hz nyquist is 4000, so k = 1
    // gives width 2000 and the bands 1000-3000 and 2000-4000. Starting at width / 2 keeps the low
    // edge off 0, and the 1e-9 keeps rounding from losing the band that ends at nyquist.
    for (int k = 1; k <= kGridHalvings; ++k) {
        const double width = nyquist / double(1 << k);
        for (double low = width / 2; low + width <= nyquist + 1e-9; low += width / 2)
            addBand(out, low, low + width, rate, "grid", notes);
    }
    return out;
}

} // namespace tune

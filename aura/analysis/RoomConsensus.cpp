/*
 * Reduces five repeated passes per loudspeaker to one consensus record per side, plus a judgement
 * of how far the result can be relied on. evaluateRoomPasses runs the chain: count the valid
 * passes, select up to three that agree best, measure their repeatability, merge them, then derive
 * decay confidence and left/right geometry. The order matters, because merging needs the
 * repeatability, and the last two steps read the merged records. The functions keep no state
 * between calls; passes are referred to by their index in the record arrays.
 */
#include "aura/analysis/RoomConsensus.h"

#include "aura/panel/PlainNumber.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumentide::ui
{
namespace
{
// Takes a copy because it sorts. With an even count it returns the higher of the two middle
// values, so {1, 2, 3, 4} gives 3 and a pair gives its larger value. The list must not be empty.
double upperMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Divides by the number of selected passes, so the selection must not be empty;
// buildConsensusMeasurement returns early in that case.
double meanOver(const PassRecords& records, const std::vector<int>& selected, double ChannelMeasurement::*field)
{
    double sum = 0.0;
    for (const int i : selected)
        sum += records[static_cast<size_t>(i)].*field;
    return sum / static_cast<double>(selected.size());
}

// The upper median of the positive values of one band array among the records, 0 when none.
double positiveMedian(const std::vector<const ChannelMeasurement*>& records,
                      std::array<double, 7> ChannelMeasurement::*field, size_t band)
{
    std::vector<double> values;
    for (const auto* r : records)
        if ((r->*field)[band] > 0.0)
            values.push_back((r->*field)[band]);
    return values.empty() ? 0.0 : upperMedian(values);
}

double boundaryInfluence(const ChannelMeasurement& record)
{
    const double d = record.firstReflectionDelayMs;
    if (d <= 0.0)
        return 0.0;
    const double g = record.firstReflectionStrengthDb;
    return std::clamp(std::clamp((g + 24.0) / 18.0, 0.0, 1.0) * std::clamp((12.0 - d) / 9.0, 0.0, 1.0), 0.0, 1.0);
}
} // namespace

// A microphone SNR of 12 dB asks 6 dB of each pass; 14 dB or more asks 8, 11 or less asks 5.
double passSnrMinimum(double micSnrDb) { return std::clamp(micSnrDb - 6.0, 5.0, 8.0); }

bool isValidPass(const ChannelMeasurement& r, double snrMinimumDb)
{
    // The 1e-6 floor rejects a silent pass whose noise is also zero, where the ratio test alone
    // would accept any tiny signal.
    return !r.frequency.empty() && !r.measuredDb.empty() && r.signalRms > std::max(2.2 * r.noiseRms, 1e-6)
           && r.snrDb >= snrMinimumDb && r.peak < 0.995;
}

double responseSimilarity(const ChannelMeasurement& a, const ChannelMeasurement& b)
{
    const size_t k = std::min(a.measuredDb.size(), b.measuredDb.size());
    // With fewer than 24 common points the shapes are not compared and count as unlike.
    if (k < 24)
        return 0.0;
    const auto end = static_cast<long>(k);
    const double meanA =
        std::accumulate(a.measuredDb.begin(), a.measuredDb.begin() + end, 0.0) / static_cast<double>(k);
    const double meanB =
        std::accumulate(b.measuredDb.begin(), b.measuredDb.begin() + end, 0.0) / static_cast<double>(k);
    double squares = 0.0;
    for (size_t i = 0; i < k; ++i)
    {
        // Each response is taken relative to its own mean, so two passes that differ just in level
        // score 1. A remaining RMS difference of 1 dB scores 0.8.
        const double d = (a.measuredDb[i] - meanA) - (b.measuredDb[i] - meanB);
        squares += d * d;
    }
    return std::clamp(1.0 - std::sqrt(squares / static_cast<double>(k)) / 5.0, 0.0, 1.0);
}

double passAgreement(const ChannelMeasurement& a, const ChannelMeasurement& b)
{
    // Where either arrival is poorly correlated its delay says little, so timing counts as a
    // neutral 0.5. Otherwise the score falls to 0 at 1.5 ms apart: similarity 0.8 with delays 0.3
    // ms apart gives 0.672 + 0.128 = 0.8.
    const double timing = a.directCorrelation < 0.05 || b.directCorrelation < 0.05
                              ? 0.5
                              : std::clamp(1.0 - std::abs(a.directDelayMs - b.directDelayMs) / 1.5, 0.0, 1.0);
    return 0.84 * responseSimilarity(a, b) + 0.16 * timing;
}

std::vector<int> selectConsensusPasses(const PassRecords& records, double snrMinimumDb)
{
    std::vector<int> valid;
    for (int i = 0; i < static_cast<int>(records.size()); ++i)
        if (isValidPass(records[static_cast<size_t>(i)], snrMinimumDb))
            valid.push_back(i);
    std::vector<std::pair<int, double>> scored;
    for (const int i : valid)
    {
        double sum = 0.0;
        int partners = 0;
        for (const int j : valid)
            if (j != i)
            {
                sum += passAgreement(records[static_cast<size_t>(i)], records[static_cast<size_t>(j)]);
                ++partners;
            }
        // A pass scores its mean agreement with the other valid passes, so an outlier sinks to the
        // end. A single valid pass scores 0 but is still selected.
        scored.emplace_back(i, partners > 0 ? sum / partners : 0.0);
    }
    // A stable sort keeps equally scored passes in recording order, so the same input gives the
    // same selection.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<int> selected;
    for (size_t i = 0; i < scored.size() && i < 3; ++i)
        selected.push_back(scored[i].first);
    return selected;
}

double passRepeatability(const PassRecords& records, const std::vector<int>& selected)
{
    if (selected.size() < 2)
        return 0.0;
    double sum = 0.0;
    int pairs = 0;
    for (size_t i = 0; i < selected.size(); ++i)
        for (size_t j = i + 1; j < selected.size(); ++j)
        {
            sum += passAgreement(records[static_cast<size_t>(selected[i])], records[static_cast<size_t>(selected[j])]);
            ++pairs;
        }
    // Three selected passes give three pairs; the size check above keeps this from dividing by
    // zero.
    return sum / pairs;
}

ChannelMeasurement buildConsensusMeasurement(const PassRecords& records, const std::vector<int>& selected,
                                             double repeatability)
{
    if (selected.empty())
        return {};
    std::vector<const ChannelMeasurement*> chosen;
    for (const int i : selected)
        chosen.push_back(&records[static_cast<size_t>(i)]);
    // Starts from the best agreeing pass, so the frequency grid, and whatever is not replaced
    // below, comes from it. The other passes are matched to it by point index, not by frequency.
    ChannelMeasurement out = *chosen.front();
    for (size_t i = 0; i < out.measuredDb.size(); ++i)
    {
        std::vector<double> values;
        for (const auto* r : chosen)
            if (i < r->measuredDb.size())
                values.push_back(r->measuredDb[i]);
        // The list holds at least the first pass's own value, so the median has input. With three
        // passes, one deviating value cannot move the result beyond the other two.
        out.measuredDb[i] = upperMedian(values);
    }
    out.peak = 0.0;
    // Takes the highest peak instead of a mean, so that one pass close to clipping stays visible
    // in the merged record.
    for (const auto* r : chosen)
        out.peak = std::max(out.peak, r->peak);
    out.noiseRms = meanOver(records, selected, &ChannelMeasurement::noiseRms);
    out.signalRms = meanOver(records, selected, &ChannelMeasurement::signalRms);
    out.snrDb = meanOver(records, selected, &ChannelMeasurement::snrDb);
    out.directDelayMs = meanOver(records, selected, &ChannelMeasurement::directDelayMs);
    out.directCorrelation = meanOver(records, selected, &ChannelMeasurement::directCorrelation);

    double delaySum = 0.0, strengthSum = 0.0;
    int reflected = 0;
    // Averages over the passes that found a reflection; a pass without one would pull delay and
    // level towards its placeholder values.
    for (const auto* r : chosen)
        if (r->firstReflectionDelayMs > 0.0)
        {
            delaySum += r->firstReflectionDelayMs;
            strengthSum += r->firstReflectionStrengthDb;
            ++reflected;
        }
    if (reflected > 0)
    {
        out.firstReflectionDelayMs = delaySum / reflected;
        out.firstReflectionStrengthDb = strengthSum / reflected;
    }

    for (size_t b = 0; b < out.rt60Sec.size(); ++b)
    {
        std::vector<const ChannelMeasurement*> decaying;
        for (const auto* r : chosen)
            if (r->rt60Sec[b] > 0.0)
                decaying.push_back(r);
        if (decaying.empty())
        {
            out.rt60Sec[b] = out.edtSec[b] = out.t20Sec[b] = out.t30Sec[b] = 0.0;
            continue;
        }
        // Each decay time takes the median of its own positive values, so a pass that has an RT60
        // but no T30 in this band does not drag T30 to zero.
        out.rt60Sec[b] = positiveMedian(decaying, &ChannelMeasurement::rt60Sec, b);
        out.edtSec[b] = positiveMedian(decaying, &ChannelMeasurement::edtSec, b);
        out.t20Sec[b] = positiveMedian(decaying, &ChannelMeasurement::t20Sec, b);
        out.t30Sec[b] = positiveMedian(decaying, &ChannelMeasurement::t30Sec, b);
        double confidence = 0.0;
        for (const auto* r : decaying)
            confidence += r->decayConfidence[b];
        confidence /= static_cast<double>(decaying.size());
        // Repeatability scales the mean confidence between 0.72 and 1: at 0.5 the factor is 0.86.
        out.decayConfidence[b] = std::clamp((0.28 * repeatability + 0.72) * confidence, 0.0, 1.0);
    }
    const double meanConfidence = meanOver(records, selected, &ChannelMeasurement::confidence);
    // Agreement between passes weighs more than what each pass says of itself: mean confidence 0.6
    // and repeatability 0.8 give 0.228 + 0.496 = 0.724.
    out.confidence = std::clamp(0.38 * meanConfidence + 0.62 * repeatability, 0.0, 1.0);
    return out;
}

bool RoomEvaluation::enoughEvidence() const
{
    return validLeft >= 3 && validRight >= 3 && selectedLeft.size() >= 3 && selectedRight.size() >= 3;
}

double roomDecayConfidence(const ChannelMeasurement& left, const ChannelMeasurement& right)
{
    double sum = 0.0;
    int count = 0;
    for (size_t b = 0; b < left.decayConfidence.size(); ++b)
    {
        // A band measured on both sides counts with its weaker side, a band on one side alone with
        // 45 % of its value, and a band on neither is left out of the mean. Bands of 0.8/0.6 and
        // 0.8/0 give (0.6 + 0.36) / 2 = 0.48.
        const double l = left.decayConfidence[b], r = right.decayConfidence[b];
        if (l > 0.0 && r > 0.0)
            sum += std::min(l, r);
        else if (l > 0.0 || r > 0.0)
            sum += 0.45 * std::max(l, r);
        else
            continue;
        ++count;
    }
    return count > 0 ? std::clamp(sum / count, 0.0, 1.0) : 0.0;
}

RoomGeometry roomGeometry(const PassRecords& left, const PassRecords& right, double snrMinimumDb,
                          const ChannelMeasurement& roomLeft, const ChannelMeasurement& roomRight)
{
    std::vector<double> differences, weights;
    for (size_t p = 0; p < left.size(); ++p)
    {
        // Left and right are compared within the same pass, so a pass has to be valid on both
        // sides to count.
        if (!isValidPass(left[p], snrMinimumDb) || !isValidPass(right[p], snrMinimumDb))
            continue;
        const double correlation = std::min(left[p].directCorrelation, right[p].directCorrelation);
        if (correlation < 0.075)
            continue;
        // Positive when the right loudspeaker arrives later; directPathDeltaMetres keeps this
        // sign.
        differences.push_back(right[p].directDelayMs - left[p].directDelayMs);
        // The weight grows from about 0.04 at the 0.075 limit to 1 at a correlation of 0.4.
        weights.push_back(std::clamp((correlation - 0.06) / 0.34, 0.0, 1.0));
    }
    RoomGeometry g;
    // Fewer than three usable pairs leave the defaults: unresolved, with all values zero.
    if (differences.size() < 3)
        return g;
    const double med = upperMedian(differences);
    g.directPathDeltaMetres = med * 0.343;
    std::vector<double> spread;
    double weighted = 0.0, weightSum = 0.0;
    for (size_t i = 0; i < differences.size(); ++i)
    {
        const double off = std::abs(differences[i] - med);
        spread.push_back(off);
        // Sound travels 34.3 cm in a millisecond, and a pair 22 cm or more off the median adds
        // nothing: 0.32 ms off is about 11 cm and counts half.
        weighted += weights[i] * std::clamp(1.0 - off * 34.3 / 22.0, 0.0, 1.0);
        weightSum += weights[i];
    }
    g.timingSpreadCm = upperMedian(spread) * 0.343 * 100.0;
    g.timingConsensus = weightSum > 1e-9 ? std::clamp(weighted / weightSum, 0.0, 1.0) : 0.0;
    g.leftBoundaryInfluence = boundaryInfluence(roomLeft);
    g.rightBoundaryInfluence = boundaryInfluence(roomRight);
    const double m = static_cast<double>(differences.size());
    // Spread, consensus and number of pairs make up the base, which a strong early reflection
    // lowers by up to 38 %. A spread of 9 cm, consensus 0.8 and five pairs give 0.15 + 0.4 + 0.2 =
    // 0.75; a boundary influence of 0.5 makes that about 0.61.
    g.geometryConfidence = std::clamp((0.3 * std::clamp(1.0 - g.timingSpreadCm / 18.0, 0.0, 1.0)
                                       + 0.5 * g.timingConsensus + 0.2 * std::clamp(m / 5.0, 0.0, 1.0))
                                          * (1.0 - 0.38 * std::max(g.leftBoundaryInfluence, g.rightBoundaryInfluence)),
                                      0.0, 1.0);
    g.resolved = g.timingConsensus >= 0.62 && g.timingSpreadCm <= 18.0 && g.geometryConfidence >= 0.48;
    return g;
}

RoomEvaluation evaluateRoomPasses(const PassRecords& left, const PassRecords& right, double micSnrDb)
{
    const double minimum = passSnrMinimum(micSnrDb);
    RoomEvaluation e;
    for (size_t p = 0; p < left.size(); ++p)
    {
        e.validLeft += isValidPass(left[p], minimum) ? 1 : 0;
        e.validRight += isValidPass(right[p], minimum) ? 1 : 0;
    }
    e.selectedLeft = selectConsensusPasses(left, minimum);
    e.selectedRight = selectConsensusPasses(right, minimum);
    const double a = passRepeatability(left, e.selectedLeft);
    const double b = passRepeatability(right, e.selectedRight);
    e.repeatability = std::clamp((a + b) / 2.0, 0.0, 1.0);
    // Each side is merged with its own repeatability, not the room's mean, so a poor side does not
    // lower the other's confidence.
    e.left = buildConsensusMeasurement(left, e.selectedLeft, a);
    e.right = buildConsensusMeasurement(right, e.selectedRight, b);
    e.decayConfidence = roomDecayConfidence(e.left, e.right);
    e.geometry = roomGeometry(left, right, minimum, e.left, e.right);
    return e;
}

double roomMeasurementConfidence(const ChannelMeasurement& left, const ChannelMeasurement& right, double repeatability,
                                 double microphoneTrust)
{
    const double c = std::clamp((left.confidence + right.confidence) / 2.0, 0.0, 1.0);
    // The ratio of the weaker to the stronger side, 0 if either has no confidence, which also
    // avoids a division by zero.
    const double balance =
        left.confidence > 0.0 && right.confidence > 0.0
            ? std::min(left.confidence, right.confidence) / std::max(left.confidence, right.confidence)
            : 0.0;
    // The weights add up to 1. Sides of 0.8 and 0.6, repeatability 0.8 and trust 0.95 give 0.196 +
    // 0.416 + 0.114 + 0.06 = 0.786.
    return std::clamp(0.28 * c + 0.52 * repeatability + 0.12 * microphoneTrust + 0.08 * balance, 0.0, 1.0);
}

juce::String roomFailureReason(const RoomEvaluation& e, double measurementConfidence)
{
    // The checks go from the earliest cause to the latest; the last text is reached by exclusion,
    // so call this just for a measurement that did fail.
    if (!e.enoughEvidence())
        return "valid observations L " + juce::String(e.validLeft) + "/5 / R " + juce::String(e.validRight)
               + "/5 - need at least 3/5 each";
    if (measurementConfidence < 0.24)
        return "evidence confidence " + plainNumber(100.0 * measurementConfidence) + "% is below safe minimum";
    return "FIR could not be installed";
}
} // namespace lumentide::ui

/*
 * Windows the samples once, then correlates them with a cosine and a sine table per band and turns
 * the magnitude into dB. measure() rebuilds the tables when the rate differs from tableRate, which
 * starts at 0, so the first call with a real rate builds them. It writes to shared work arrays, so
 * calls on one object must not overlap.
 */
#include "playback/output/MeterBandAnalysis.h"

#include <algorithm>
#include <cmath>

namespace lumentide::app
{
namespace
{
bool analysed(size_t band, double fs) { return meterBandCentres[band] < 0.49 * fs; }
} // namespace

MeterBandAnalysis::MeterBandAnalysis() : cosines(bandCount * length), sines(bandCount * length)
{
    for (size_t j = 0; j < length; ++j)
        window[j] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(j) / (length - 1));
}

void MeterBandAnalysis::buildTables(double fs)
{
    for (size_t band = 0; band < bandCount; ++band)
    {
        // Skipped rows may hold values for an older rate; measure() applies the same test and does
        // not read them.
        if (!analysed(band, fs))
            continue;
        const double omega = 2.0 * M_PI * meterBandCentres[band] / fs;
        double* c = cosines.data() + band * length;
        double* s = sines.data() + band * length;
        for (size_t j = 0; j < length; ++j)
        {
            c[j] = std::cos(omega * static_cast<double>(j));
            s[j] = std::sin(omega * static_cast<double>(j));
        }
    }
    tableRate = fs;
}

MeterBandAnalysis::Levels MeterBandAnalysis::measure(const float* samples, double fs)
{
    if (fs != tableRate)
        buildTables(fs);
    for (size_t j = 0; j < length; ++j)
        weighted[j] = window[j] * samples[j];
    Levels levels;
    for (size_t band = 0; band < bandCount; ++band)
    {
        if (!analysed(band, fs))
            continue;
        const double* c = cosines.data() + band * length;
        const double* s = sines.data() + band * length;
        double re = 0.0, im = 0.0;
        for (size_t j = 0; j < length; ++j)
        {
            re += weighted[j] * c[j];
            im -= weighted[j] * s[j];
        }
        // The window averages about one half and a sine splits its energy over two mirrored bins,
        // so a full-scale sine sums to about length / 4; the factor 4 / length brings it to 0 dB.
        levels[band] = 20.0 * std::log10(std::max(1e-7, std::sqrt(re * re + im * im) * 4.0 / length));
    }
    return levels;
}
} // namespace lumentide::app

/*
 * Sums power per bin and channel while a run is going, averages the sums into a picture when it
 * ends, and maps that picture onto the engine's grid. gather() and endHop() feed the run hop by
 * hop; finishRun() or the time cap in endHop() ends it, both through finish(). The picture stays
 * stored at the rate it was learned at, and adoptShared() derives the working copy from it:
 * directly in prepare() and after the cap, at the next handOver() after finishRun() or
 * storeFromState(). prepare() has to come first, since it sizes the arrays.
 */
#include "NoiseLearner.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
constexpr int numBins = SpectralGrid::bins;
constexpr size_t binCount = (size_t) numBins;

// Leaves a vector of the right size untouched, so a repeated prepare() keeps the picture in
// sharedProfile.
void sizeTo (std::vector<float>& v)
{
    if (v.size() != binCount)
        v.assign (binCount, 0.0f);
}
} // namespace

void mapPictureToRate (const float* from, double fromRate, float* to, double toRate) noexcept
{
    if (fromRate <= 0.0 || toRate <= 0.0 || juce::exactlyEqual (fromRate, toRate))
    {
        std::copy (from, from + numBins, to);
        return;
    }

    // New bin k lies at old bin k * ratio.
    const double ratio = toRate / fromRate;
    const int top = numBins - 1;
    for (int k = 0; k < numBins; ++k)
    {
        const double centre = (double) k * ratio;
        double value;
        // Also keeps the interpolation below in range: past this test i is at most top - 1, so
        // from[i + 1] exists.
        if (centre >= (double) top)
        {
            value = from[top];
        }
        else if (ratio <= 1.0)
        {
            // Finer grid: interpolate between the two old bins around it.
            const int i = (int) centre;
            const double f = centre - (double) i;
            value = (1.0 - f) * from[i] + f * from[i + 1];
        }
        else
        {
            // Coarser grid: average the old bins the new one covers.
            const int lo = std::max (0, (int) std::ceil (centre - 0.5 * ratio));
            const int hi = std::min (top, (int) std::ceil (centre + 0.5 * ratio) - 1);
            double sum = 0.0;
            for (int i = lo; i <= hi; ++i)
                sum += from[i];
            value = sum / (double) std::max (1, hi - lo + 1);
        }
        to[k] = (float) (value * ratio);
    }
}

void NoiseLearner::prepare (double sampleRate)
{
    rate = sampleRate;
    minimumRun = std::max (4, (int) std::lround (40.0 / SpectralGrid::rateFactor (sampleRate)));

    for (auto* arrays : { &learnAccum, &sharedProfile, &learned })
        for (auto& a : *arrays)
            sizeTo (a);

    for (auto& a : learnAccum)
        std::fill (a.begin(), a.end(), 0.0f);
    learnHops = {};
    running = false;
    flags.learning.store (false);

    // The learned copy follows the picture as learned, on the new grid.
    if (sharedProfileValid)
        adoptShared();
}

void NoiseLearner::beginRun()
{
    for (auto& a : learnAccum)
        std::fill (a.begin(), a.end(), 0.0f);
    learnHops = {};
    running = true;
    flags.learnTooShort.store (false);
    flags.learnSeconds.store (0.0f);
    flags.learning.store (true);
}

NoiseLearner::Outcome NoiseLearner::finishRun()
{
    // The time cap may already have ended the run on the audio thread; its picture and flags then
    // stay as they are.
    if (! running)
        return Outcome::none;

    const Outcome outcome = finish();
    // Built here, on the message thread: the audio thread takes it up at its next block.
    if (outcome == Outcome::learned)
        adoptPending = true;
    return outcome;
}

NoiseLearner::Outcome NoiseLearner::finish() noexcept
{
    running = false;
    flags.learning.store (false);

    // A channel that gathered too little (one that stayed silent, or the
    // missing second channel of a mono run) takes the other channel's picture.
    const bool enough[2] = { learnHops[0] >= minimumRun, learnHops[1] >= minimumRun };
    if (! enough[0] && ! enough[1])
    {
        flags.learnTooShort.store (true);
        return Outcome::tooShort;
    }

    for (size_t c = 0; c < 2; ++c)
    {
        const size_t source = enough[c] ? c : 1 - c;
        // The source channel has at least minimumRun hops, which prepare() keeps at 4 or more, so
        // the division never meets zero.
        const float count = (float) learnHops[source];
        for (size_t k = 0; k < binCount; ++k)
            sharedProfile[c][k] = learnAccum[source][k] / count;
    }
    sharedProfileRate = rate;
    sharedProfileValid = true;

    flags.learnTooShort.store (false);
    flags.learnedAvailable.store (true);
    flags.profileGeneration.fetch_add (1);
    flags.runsLearned.fetch_add (1);
    return Outcome::learned;
}

void NoiseLearner::storeFromState (const float* first, const float* second, double learnedRate)
{
    std::copy (first, first + numBins, sharedProfile[0].begin());
    std::copy (second, second + numBins, sharedProfile[1].begin());
    sharedProfileRate = learnedRate;
    sharedProfileValid = true;
    adoptPending = true;
    flags.learnedAvailable.store (true);
    flags.profileGeneration.fetch_add (1);
}

bool NoiseLearner::copyForSave (float* first, float* second, double& learnedRate) const
{
    if (! sharedProfileValid)
        return false;
    std::copy (sharedProfile[0].begin(), sharedProfile[0].end(), first);
    std::copy (sharedProfile[1].begin(), sharedProfile[1].end(), second);
    learnedRate = sharedProfileRate;
    return true;
}

void NoiseLearner::handOver() noexcept
{
    if (! adoptPending)
        return;
    adoptShared();
    adoptPending = false;
}

// Maps from the stored picture, not from the previous working copy, so repeated rate changes add
// up no mapping errors. It writes into arrays already sized and allocates nothing.
void NoiseLearner::adoptShared() noexcept
{
    for (size_t c = 0; c < 2; ++c)
        mapPictureToRate (sharedProfile[c].data(), sharedProfileRate, learned[c].data(), rate);
    learnedValid = true;
}

void NoiseLearner::gather (int channel, const float* P) noexcept
{
    if (! running)
        return;

    const size_t c = channel > 0 ? 1u : 0u;
    float* a = learnAccum[c].data();
    for (int k = 0; k < numBins; ++k)
        a[k] += P[k];
    ++learnHops[c];
}

float NoiseLearner::secondsGathered() const noexcept
{
    return (float) ((double) std::max (learnHops[0], learnHops[1]) * SpectralGrid::hop / rate);
}

void NoiseLearner::endHop() noexcept
{
    if (! running)
        return;

    const float seconds = secondsGathered();
    flags.learnSeconds.store (seconds);
    if (seconds >= maximumRunSeconds)
    {
        // The audio thread owns the working copy: the picture is used from the next hop.
        if (finish() == Outcome::learned)
            adoptShared();
    }
}
} // namespace tq

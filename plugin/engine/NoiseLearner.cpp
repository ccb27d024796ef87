#include "NoiseLearner.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr size_t numBins = (size_t) SpectralGrid::bins;
}

void NoiseLearner::prepare (double sampleRate)
{
    rate = sampleRate;
    minimumRun = std::max (4, (int) std::lround (40.0 / SpectralGrid::rateFactor (sampleRate)));

    for (auto& l : learned)
        if (l.empty())
            l.assign (numBins, 0.0f);

    for (auto& a : accum)
        a.assign (numBins, 0.0f);

    flags.learning.store (false);
    wasLearningLastHop = false;
    hopsGathered = 0;
}

void NoiseLearner::startHop (int channelsInBlock)
{
    const float secondsGathered = (float) hopsGathered * (float) SpectralGrid::hop / (float) rate;
    if (flags.learning.load() && secondsGathered > 20.0f)
        flags.learning.store (false);

    const bool now = flags.learning.load();

    if (now && ! wasLearningLastHop)
    {
        for (auto& a : accum)
            std::fill (a.begin(), a.end(), 0.0f);
        hopsGathered = 0;
        flags.learnTooShort.store (false);
        flags.learnSeconds.store (0.0f);
    }

    if (wasLearningLastHop && ! now)
    {
        if (hopsGathered < minimumRun)
        {
            flags.learnTooShort.store (true);
        }
        else
        {
            const float count = (float) hopsGathered;
            const size_t second = channelsInBlock >= 2 ? 1u : 0u;

            for (size_t k = 0; k < numBins; ++k)
            {
                learned[0][k] = accum[0][k] / count;
                learned[1][k] = accum[second][k] / count;
            }

            haveLearnedPicture = true;
            publishPending = true;
            flags.learnedAvailable.store (true);
            flags.profileGeneration.fetch_add (1);
        }
    }

    wasLearningLastHop = now;
}

void NoiseLearner::accumulate (int channel, const float* P)
{
    if (! flags.learning.load())
        return;

    float* a = accum[channel > 0 ? 1u : 0u].data();
    for (int k = 0; k < SpectralGrid::bins; ++k)
        a[k] += P[k];

    if (channel == 0)
    {
        ++hopsGathered;
        flags.learnSeconds.store ((float) ((double) hopsGathered * SpectralGrid::hop / rate));
    }
}

void NoiseLearner::adoptFromState (const std::vector<float>& first, const std::vector<float>& second, int channels)
{
    for (int c = 0; c < SpectralGrid::maxChannels; ++c)
    {
        const int source = std::min (c, channels - 1);
        const std::vector<float>& src = source >= 1 ? second : first;

        auto& dst = learned[(size_t) c];
        if (src.size() == numBins && dst.size() == numBins)
            std::copy (src.begin(), src.end(), dst.begin());
    }

    haveLearnedPicture = true;
    flags.learnedAvailable.store (true);
    flags.profileGeneration.fetch_add (1);
}

bool NoiseLearner::publishTo (std::vector<float>& first, std::vector<float>& second)
{
    if (! publishPending)
        return false;

    first.assign (learned[0].begin(), learned[0].end());
    second.assign (learned[1].begin(), learned[1].end());
    publishPending = false;
    return true;
}

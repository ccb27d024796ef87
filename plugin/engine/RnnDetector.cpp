#include "RnnDetector.h"
#include "RnnoiseAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace family
{

RnnDetector::RnnDetector()
{
    for (auto& frame : gainHistory)
        frame.fill (1.0f);
}

RnnDetector::~RnnDetector()
{
    if (state != nullptr)
        rnnoise_destroy (state);
}

void RnnDetector::reset (double newSampleRate)
{
    if (state != nullptr)
        rnnoise_destroy (state);

    state = rnnoise_create (nullptr);

    sampleRate = newSampleRate;
    ratio = sampleRate / 48000.0;
    sameRate = juce::exactlyEqual (ratio, 1.0);
    need = sameRate ? frameSize : (int) std::ceil (ratio * frameSize) + 4;

    const auto fifoSize = (size_t) std::ceil (std::max (ratio, 1.0)) * (size_t) (2 * frameSize) + 4096;
    fifo.assign (fifoSize, 0.0f);
    fifoFill = 0;
    consumed = 0;
    resampler.reset();

    for (auto& frame : gainHistory)
        frame.fill (1.0f);

    vadHistory.fill (0.0f);
    framesProduced = 0;
}

int RnnDetector::slotFor (std::uint64_t produced, int framesBack) noexcept
{
    const auto index = (long long) produced - 1 - framesBack;
    return (int) (((index % historySize) + historySize) % historySize);
}

void RnnDetector::feed (const float* samples, int numSamples) noexcept
{
    if (state == nullptr || fifo.empty())
        return;

    // Samples go in up to the one that completes a frame, then the frame runs.
    for (int n = 0; n < numSamples;)
    {
        const int take = std::min (numSamples - n, std::max (need - fifoFill, 1));
        std::copy (samples + n, samples + n + take, fifo.begin() + fifoFill);
        fifoFill += take;
        n += take;

        if (fifoFill < need)
            continue;

        float frame[frameSize];

        if (sameRate)
        {
            std::copy (fifo.begin(), fifo.begin() + frameSize, frame);
            consumed = frameSize;
        }
        else
        {
            consumed = resampler.process (ratio, fifo.data(), frame, frameSize, fifoFill, 0);
        }

        runFrame (frame);

        const int left = fifoFill - consumed;

        if (left > 0)
        {
            std::memmove (fifo.data(), fifo.data() + consumed, (size_t) left * sizeof (float));
            fifoFill = left;
        }
        else
        {
            fifoFill = 0;
        }
    }
}

void RnnDetector::runFrame (const float* samples48k) noexcept
{
    // RNNoise expects 16-bit sample values; its audio output is not used.
    float in[frameSize];
    float out[frameSize];

    for (int i = 0; i < frameSize; ++i)
        in[i] = samples48k[i] * 32768.0f;

    const int slot = (int) (framesProduced % historySize);
    vadHistory[(size_t) slot] = rnnoise_process_frame (state, out, in);
    rnnoise_get_last_gains (state, gainHistory[(size_t) slot].data());
    ++framesProduced;
}

} // namespace family

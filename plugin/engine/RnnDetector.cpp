#include "RnnDetector.h"
#include "RnnoiseAccess.h"

#include <algorithm>

namespace family
{
namespace
{
// RNNoise expects sample values on the 16-bit scale.
constexpr float sixteenBitScale = 32768.0f;
} // namespace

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
    feeder.reset (newSampleRate, frameSize);
    history.reset();
}

void RnnDetector::feed (const float* samples, int numSamples) noexcept
{
    if (state == nullptr || ! feeder.isReady())
        return;

    // Samples go in up to the one that completes a frame, then the frame runs.
    for (int n = 0; n < numSamples;)
    {
        const int quiet = std::min (numSamples - n, feeder.roomBeforeFrame());
        feeder.append (samples + n, quiet);
        n += quiet;
        if (n == numSamples)
            break;

        float frame[frameSize];
        if (feeder.push (samples[n++], frame))
            runFrame (frame);
    }
}

void RnnDetector::runFrame (const float* samples48k) noexcept
{
    // The library's audio output is not used.
    float in[frameSize];
    float out[frameSize];

    for (int i = 0; i < frameSize; ++i)
        in[i] = samples48k[i] * sixteenBitScale;

    const float vad = rnnoise_process_frame (state, out, in);
    rnnoise_get_last_gains (state, history.nextGains());
    history.record (vad);
}

} // namespace family

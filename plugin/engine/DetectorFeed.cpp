/*
 * Collects host-rate samples until one detector frame can be cut from them, then moves the unused
 * rest to the front, so the next frame starts where this one ended. append does not check for a
 * full frame, so the sample that reaches need has to come through push.
 */
#include "DetectorFeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq
{
void DetectorFeed::reset (double hostRate, int frameSize48k)
{
    frameSize = frameSize48k;
    hostPerFrameSample = hostRate / 48000.0;
    sameRate = juce::exactlyEqual (hostPerFrameSample, 1.0);
    // The interpolator reads a few samples beyond the ones a frame consumes.
    need = sameRate ? frameSize : (int) std::ceil (hostPerFrameSample * frameSize) + 4;
    // At 96 kHz with 480-sample frames, need is 964 and the fifo holds 2 * 1920 + 8192 = 12032
    // samples.
    fifo.assign ((size_t) std::ceil (std::max (hostPerFrameSample, 1.0)) * (size_t) (4 * frameSize) + 8192, 0.0f);
    fill = 0;
    resampler.reset();
}

void DetectorFeed::append (const float* samples, int n) noexcept
{
    std::copy (samples, samples + n, fifo.begin() + fill);
    fill += n;
}

bool DetectorFeed::push (float sample, float* frame48k) noexcept
{
    fifo[(size_t) fill++] = sample;
    if (fill < need)
        return false;

    int consumed = frameSize;
    if (sameRate)
        std::copy (fifo.begin(), fifo.begin() + frameSize, frame48k);
    else
        consumed = resampler.process (hostPerFrameSample, fifo.data(), frame48k, frameSize, fill, 0);

    // The interpolator carries a fractional position between frames, so the count it used can vary
    // and the rest is worked out each time.
    const int left = fill - consumed;
    if (left > 0)
        std::memmove (fifo.data(), fifo.data() + consumed, (size_t) left * sizeof (float));
    fill = std::max (left, 0);
    return true;
}
} // namespace tq

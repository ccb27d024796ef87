// The 48 kHz feed both speech detectors share: when the first frame comes,
// how many follow, that the fifo never overflows, and what the frames hold.

#include "engine/DetectorFeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Feeds one host hop the way the detectors do: whole runs up to the sample
// that completes a frame, then that sample. Returns the frames completed.
int feedHop (tq::DetectorFeed& feed, const float* samples, int n, std::vector<float>& frame,
             std::vector<float>& lastFrame)
{
    int frames = 0;
    for (int i = 0; i < n;)
    {
        const int run = std::min (feed.roomBeforeFrame(), n - i);
        feed.append (samples + i, run);
        i += run;
        if (i < n && feed.push (samples[i++], frame.data()))
        {
            ++frames;
            lastFrame = frame;
        }
    }
    return frames;
}
} // namespace

TEST (DetectorFeed, FramesComeAtTheirRateFromTheHopThatFillsTheFirst)
{
    struct Case
    {
        double rate;
        int frameSize; // 480 for RNNoise, 512 for Tessal
        int hopOfFirstFrame;
    };
    const Case cases[] = {
        { 48000.0, 480, 2 }, { 48000.0, 512, 2 }, { 44100.0, 480, 2 }, { 44100.0, 512, 2 },  { 22050.0, 480, 1 },
        { 22050.0, 512, 1 }, { 96000.0, 480, 4 }, { 96000.0, 512, 5 }, { 192000.0, 512, 9 },
    };
    constexpr int hop = 256, hops = 600;
    constexpr double toneHz = 3000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, frames of " << c.frameSize);
        tq::DetectorFeed feed;
        feed.reset (c.rate, c.frameSize);
        ASSERT_TRUE (feed.isReady());

        std::vector<float> frame ((size_t) c.frameSize), lastFrame, samples ((size_t) hop);
        int frames = 0, firstHop = 0;
        for (int h = 1; h <= hops; ++h)
        {
            for (int i = 0; i < hop; ++i)
                samples[(size_t) i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz *
                                                        ((h - 1) * hop + i) / c.rate);
            const int made = feedHop (feed, samples.data(), hop, frame, lastFrame);
            if (made > 0 && firstHop == 0)
                firstHop = h;
            frames += made;
            // A hop never completes more frames than its share of 48 kHz time allows.
            ASSERT_LE (made, (int) std::ceil (hop * 48000.0 / c.rate / c.frameSize) + 1) << "hop " << h;
            ASSERT_LT (feed.fifoFill(), feed.fifoSize()) << "hop " << h;
        }
        EXPECT_EQ (firstHop, c.hopOfFirstFrame);

        // One frame per frameSize samples at 48 kHz, whatever the host rate.
        EXPECT_NEAR (frames, hops * hop * 48000.0 / c.rate / c.frameSize, 2.0);

        // The tone keeps its frequency on the 48 kHz grid: zero crossings in a frame.
        int crossings = 0;
        for (size_t i = 1; i < lastFrame.size(); ++i)
            crossings += (lastFrame[i - 1] < 0.0f) != (lastFrame[i] < 0.0f) ? 1 : 0;
        EXPECT_NEAR (crossings, 2.0 * toneHz * c.frameSize / 48000.0, 1.5);
    }
}

TEST (DetectorFeed, At48kHzFramesAreTheHostSamplesThemselves)
{
    tq::DetectorFeed feed;
    feed.reset (48000.0, 480);
    std::vector<float> input (4800), frame (480), lastFrame;
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) i;
    int frames = 0;
    for (int start = 0; start + 256 <= (int) input.size(); start += 256)
    {
        const int made = feedHop (feed, input.data() + start, 256, frame, lastFrame);
        if (made > 0)
        {
            // Frame k holds host samples 480 k .. 480 k + 479, unchanged.
            for (int i = 0; i < 480; ++i)
                ASSERT_EQ (lastFrame[(size_t) i], (float) (480 * frames + i)) << "frame " << frames;
            frames += made;
        }
    }
    EXPECT_EQ (frames, 9); // 4608 samples fed: nine full frames
}

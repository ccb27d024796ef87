#include "engine/RnnDetector.h"
#include "engine/RnnoiseAccess.h"
#include "RnnDetectorSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr int frameSize = 480;
constexpr int numGains = 481;
constexpr int hop = 256;

// RNNoise 0.2's band edges in 50 Hz bins.
constexpr int bandEdges[34] = { 0,  2,  4,  6,  8,  10,  12,  15,  18,  21,  24,  28,  32,  36,  41,  47,  53,
                                60, 68, 77, 87, 98, 110, 124, 140, 157, 176, 198, 223, 251, 282, 317, 356, 400 };

struct LibraryState
{
    LibraryState() : st (rnnoise_create (nullptr)) {}
    ~LibraryState() { rnnoise_destroy (st); }

    std::array<float, numGains> run (const float* samples, float scale = 32768.0f)
    {
        float in[frameSize], out[frameSize];

        for (int i = 0; i < frameSize; ++i)
            in[i] = samples[i] * scale;

        lastVad = rnnoise_process_frame (st, out, in);
        std::array<float, numGains> g;
        g.fill (-1.0f);
        EXPECT_EQ (rnnoise_get_last_gains (st, g.data()), numGains);
        return g;
    }

    DenoiseState* st;
    float lastVad = 0.0f;
};

bool allExactlyOne (const float* g, int n = numGains)
{
    return std::all_of (g, g + n, [] (float v) { return juce::exactlyEqual (v, 1.0f); });
}

// Band gains read back from the per-bin gains: band i-1 starts its ramp at
// edge i, band 31 holds from edge 32.
std::array<float, 32> bandsOf (const std::array<float, numGains>& g)
{
    std::array<float, 32> b {};

    for (int i = 1; i <= 32; ++i)
        b[(size_t) i - 1] = g[(size_t) bandEdges[i]];

    return b;
}

void feedHops (family::RnnDetector& d, const std::vector<float>& x, size_t firstHop, size_t hops)
{
    for (size_t h = firstHop; h < firstHop + hops && (h + 1) * hop <= x.size(); ++h)
        d.feed (x.data() + h * hop, hop);
}

} // namespace

// The accessor only works when the link routed the library's calls through
// our wrappers; a different RNNoise build must not leave it silently dead.
TEST (RnnoiseAccess, WrappingTakesEffectOnSilenceAndNoise)
{
    LibraryState lib;
    ASSERT_NE (lib.st, nullptr);

    std::array<float, numGains> g;
    g.fill (-1.0f);
    EXPECT_EQ (rnnoise_get_last_gains (lib.st, g.data()), numGains);
    EXPECT_TRUE (allExactlyOne (g.data())) << "before the first frame";

    const std::vector<float> zeros (frameSize, 0.0f);
    g = lib.run (zeros.data());
    EXPECT_TRUE (allExactlyOne (g.data())) << "silent first frame";

    rnn_test::NoiseSource noise (7);
    std::vector<float> frame (frameSize);

    for (int f = 0; f < 5; ++f)
    {
        for (auto& v : frame)
            v = 0.05f * noise.next();

        g = lib.run (frame.data());
        EXPECT_FALSE (allExactlyOne (g.data())) << "noise frame " << f;

        for (int k = 0; k < numGains; ++k)
        {
            EXPECT_GE (g[(size_t) k], 0.0f);
            EXPECT_LE (g[(size_t) k], 1.0f);
        }

        // The library leaves bins from 20 kHz up at 0.
        for (int k = 400; k < numGains; ++k)
            EXPECT_EQ (g[(size_t) k], 0.0f) << "bin " << k;
    }

    // Once the analysis window holds only silence the network is skipped again.
    bool silentAgain = false;

    for (int f = 0; f < 10 && ! silentAgain; ++f)
        silentAgain = allExactlyOne (lib.run (zeros.data()).data());

    EXPECT_TRUE (silentAgain);
}

TEST (RnnoiseAccess, RejectsNullState)
{
    float g[numGains] = {};
    EXPECT_EQ (rnnoise_get_last_gains (nullptr, g), 0);
}

// The stored gains must be what the library applied: its band gains after the
// release floor, spread with its band interpolation. The library keeps the
// floored band gains as its release memory; they must appear, bit for bit, in
// its state after every network frame.
TEST (RnnoiseAccess, StoredGainsMatchTheLibrarysAppliedGains)
{
    const auto sig = rnn_test::makeNoisySpeech (48000.0, 8.0, 0.01f, 3);
    LibraryState lib;

    const auto* stateFloats = reinterpret_cast<const float*> (lib.st);
    const int stateFloatCount = rnnoise_get_size() / (int) sizeof (float);
    int memoryIndex = -1;

    std::array<float, 32> previous {};
    bool havePrevious = false;
    int floorHeld = 0;

    for (size_t f = 0; (f + 1) * frameSize <= sig.mix.size(); ++f)
    {
        const auto g = lib.run (sig.mix.data() + f * frameSize);

        if (allExactlyOne (g.data()))
        {
            ADD_FAILURE() << "noisy input judged silent at frame " << f;
            continue;
        }

        const auto bands = bandsOf (g);

        // The band interpolation, bin by bin.
        for (int k = 0; k < bandEdges[1]; ++k)
            ASSERT_EQ (g[(size_t) k], bands[0]);

        for (int i = 1; i < 32; ++i)
        {
            const int size = bandEdges[i + 1] - bandEdges[i];

            for (int j = 0; j < size; ++j)
            {
                const float frac = (float) j / (float) size;
                ASSERT_FLOAT_EQ (g[(size_t) (bandEdges[i] + j)],
                                 (1.0f - frac) * bands[(size_t) i - 1] + frac * bands[(size_t) i])
                    << "frame " << f << " bin " << bandEdges[i] + j;
            }
        }

        for (int k = bandEdges[32]; k < 400; ++k)
            ASSERT_EQ (g[(size_t) k], bands[31]);

        // Find the library's release memory once, then hold it to every frame.
        if (memoryIndex < 0)
        {
            for (int i = 0; i + 32 <= stateFloatCount && memoryIndex < 0; ++i)
                if (std::memcmp (stateFloats + i, bands.data(), sizeof (bands)) == 0)
                    memoryIndex = i;

            ASSERT_GE (memoryIndex, 0) << "the library's floored band gains are not what we stored";
        }
        else
        {
            ASSERT_EQ (std::memcmp (stateFloats + memoryIndex, bands.data(), sizeof (bands)), 0) << "frame " << f;
        }

        if (havePrevious)
        {
            for (size_t b = 0; b < 32; ++b)
            {
                ASSERT_GE (bands[b], 0.6f * previous[b]) << "frame " << f << " band " << b;

                if (juce::exactlyEqual (bands[b], 0.6f * previous[b]) && previous[b] > 0.0f)
                    ++floorHeld;
            }
        }

        previous = bands;
        havePrevious = true;
    }

    // The speech offsets must actually have exercised the floor.
    EXPECT_GT (floorHeld, 50);
}

TEST (RnnDetector, SlotRule)
{
    struct Case
    {
        std::uint64_t produced;
        int back;
        int slot;
    };
    const Case cases[] = { { 0, 0, 5 }, { 0, 1, 4 }, { 1, 0, 0 }, { 1, 1, 5 },      { 2, 1, 0 },
                           { 6, 0, 5 }, { 7, 0, 0 }, { 7, 1, 5 }, { 1000003, 1, 5 } };

    for (const auto& c : cases)
        EXPECT_EQ (family::RnnDetector::slotFor (c.produced, c.back), c.slot)
            << "produced " << c.produced << " back " << c.back;
}

TEST (RnnDetector, FirstFrameAt48kHzRunsOnTheSecondHop)
{
    family::RnnDetector d;
    d.reset (48000.0);
    ASSERT_TRUE (d.hasState());

    const auto sig = rnn_test::makeNoisySpeech (48000.0, 1.0, 0.05f);

    feedHops (d, sig.mix, 0, 1);
    EXPECT_EQ (d.getFramesProduced(), 0u);
    EXPECT_EQ (d.getFifoFill(), 256);

    feedHops (d, sig.mix, 1, 1);
    EXPECT_EQ (d.getFramesProduced(), 1u);
    EXPECT_EQ (d.getFifoFill(), 512 - frameSize);

    // The first frame went to slot 0; slot 5 still holds the initial history.
    EXPECT_FALSE (allExactlyOne (d.gains (0)));
    EXPECT_TRUE (allExactlyOne (d.gains (5)));
    EXPECT_EQ (d.vad (5), 0.0f);

    feedHops (d, sig.mix, 2, 1);
    EXPECT_EQ (d.getFramesProduced(), 1u);
    feedHops (d, sig.mix, 3, 1);
    EXPECT_EQ (d.getFramesProduced(), 2u);
}

// RNNoise's voice activity tells noisy speech from noise, at every host rate.
TEST (RnnDetector, VoiceActivitySeparatesSpeechFromNoise)
{
    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto sig = rnn_test::makeNoisySpeech (rate, 8.0, 0.01f, 11);
        family::RnnDetector d;
        d.reset (rate);

        double speechSum = 0.0, noiseSum = 0.0;
        int speechFrames = 0, noiseFrames = 0;

        for (size_t h = 0; (h + 1) * hop <= sig.mix.size(); ++h)
        {
            const auto before = d.getFramesProduced();
            d.feed (sig.mix.data() + h * hop, hop);

            if (d.getFramesProduced() == before)
                continue;

            // Label the newest frame by the host samples it came from: the
            // last 10 ms before the end of this hop.
            const size_t end = (h + 1) * hop;
            const size_t span = (size_t) (0.01 * rate);
            const size_t mid = end - span / 2;
            const double t = (double) end / rate;
            const float vad = d.vad (family::RnnDetector::slotFor (d.getFramesProduced(), 0));

            if (sig.envelope[mid] > 0.7f && sig.envelope[end - span] > 0.3f)
            {
                speechSum += vad;
                ++speechFrames;
            }
            else if (! sig.speechPart[mid] && std::fmod (t, 2.0) > 0.5)
            {
                noiseSum += vad;
                ++noiseFrames;
            }
        }

        ASSERT_GT (speechFrames, 50);
        ASSERT_GT (noiseFrames, 200);
        const double speechMean = speechSum / speechFrames;
        const double noiseMean = noiseSum / noiseFrames;
        EXPECT_GT (speechMean, 0.7);
        EXPECT_LT (noiseMean, 0.2);
        EXPECT_GT (speechMean - noiseMean, 0.5);
    }
}

// reset() starts a new library state: after it, the detector behaves exactly
// like a fresh one, whatever it heard before.
TEST (RnnDetector, ResetStartsFresh)
{
    const auto sig = rnn_test::makeNoisySpeech (48000.0, 6.0, 0.01f, 5);
    const size_t hopsPerSecond = 48000 / hop;

    family::RnnDetector used;
    used.reset (44100.0);
    feedHops (used, sig.mix, 2 * hopsPerSecond, 2 * hopsPerSecond);
    ASSERT_GT (used.getFramesProduced(), 0u);

    used.reset (48000.0);
    EXPECT_EQ (used.getFramesProduced(), 0u);
    EXPECT_EQ (used.getFifoFill(), 0);

    for (int s = 0; s < 6; ++s)
    {
        EXPECT_TRUE (allExactlyOne (used.gains (s))) << "slot " << s;
        EXPECT_EQ (used.vad (s), 0.0f);
    }

    family::RnnDetector fresh;
    fresh.reset (48000.0);

    for (size_t h = 4 * hopsPerSecond; h < 5 * hopsPerSecond; ++h)
    {
        used.feed (sig.mix.data() + h * hop, hop);
        fresh.feed (sig.mix.data() + h * hop, hop);
    }

    ASSERT_EQ (used.getFramesProduced(), fresh.getFramesProduced());

    for (int s = 0; s < 6; ++s)
    {
        EXPECT_EQ (used.vad (s), fresh.vad (s));
        EXPECT_EQ (std::memcmp (used.gains (s), fresh.gains (s), numGains * sizeof (float)), 0) << "slot " << s;
    }
}

TEST (RnnDetector, FeedsNothingBeforeReset)
{
    family::RnnDetector d;
    EXPECT_FALSE (d.hasState());

    const std::vector<float> x (hop, 0.5f);

    for (int h = 0; h < 8; ++h)
        d.feed (x.data(), hop);

    EXPECT_EQ (d.getFramesProduced(), 0u);
    EXPECT_TRUE (allExactlyOne (d.gains (5)));
}

// The engine hands over the hop from a ring, possibly in two pieces; how the
// 256 samples are split must not matter.
TEST (RnnDetector, SplitFeedsMatchWholeHops)
{
    const auto sig = rnn_test::makeNoisySpeech (44100.0, 1.0, 0.02f, 9);
    family::RnnDetector whole, split;
    whole.reset (44100.0);
    split.reset (44100.0);

    const int cuts[] = { 1, 100, 155, 255 };

    for (size_t h = 0; (h + 1) * hop <= sig.mix.size(); ++h)
    {
        const float* x = sig.mix.data() + h * hop;
        const int cut = cuts[h % 4];
        whole.feed (x, hop);
        split.feed (x, cut);
        split.feed (x + cut, hop - cut);
    }

    ASSERT_EQ (whole.getFramesProduced(), split.getFramesProduced());
    ASSERT_GT (whole.getFramesProduced(), 90u);

    for (int s = 0; s < 6; ++s)
        EXPECT_EQ (std::memcmp (whole.gains (s), split.gains (s), numGains * sizeof (float)), 0) << "slot " << s;
}

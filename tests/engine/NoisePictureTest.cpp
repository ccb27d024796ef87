#include "engine/NoisePicture.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tq;

namespace
{
constexpr int bins = SpectralGrid::bins;

// Drives one channel of the tracker with a per-hop spectrum generator.
struct PictureRig
{
    explicit PictureRig (double rate) : sampleRate (rate) { picture.prepare (rate); }

    template <typename Fill>
    void run (int hops, Fill&& fill, bool speech = false, float detector = 0.0f)
    {
        std::vector<float> gain ((size_t) bins, detector);
        for (int i = 0; i < hops; ++i)
        {
            fill (P, hop);
            picture.track (0, P.data(), gain.data(), speech);
            ++hop;
        }
    }

    double seconds() const { return hop * (double) SpectralGrid::hop / sampleRate; }

    double sampleRate;
    NoisePicture picture;
    std::vector<float> P = SyntheticSpectra::constant (0.0f);
    SyntheticSpectra spectra;
    int hop = 0;
};

float median (std::vector<float> v)
{
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}
} // namespace

TEST (NoisePicture, RateScaledConstants)
{
    // Each constant is a time or a frequency, rounded to the hops or bins of
    // the host rate: sub-windows of about 0.21 s, runs of about 1 s, broadband
    // noise looked for from 1 kHz and tones from 2.5 kHz. The tone guard waits
    // 1.6 s and at least until the start's sub-window has left all eight
    // (the span of the eight plus one hop), and no longer than that.
    for (const double rate : { 48000.0, 44100.0, 96000.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        NoisePicture np;
        np.prepare (rate);
        const double hopSeconds = SpectralGrid::hop / rate, binHz = rate / SpectralGrid::fftSize;

        EXPECT_NEAR (np.subWindowLength() * hopSeconds, 40.0 * 256.0 / 48000.0, hopSeconds / 2);
        EXPECT_NEAR (np.runLimitHops() * hopSeconds, 190.0 * 256.0 / 48000.0, hopSeconds / 2);

        const int waitHops = (int) (1.6 / hopSeconds);
        const int spanHops = (NoisePicture::numSubWindows + 1) * np.subWindowLength() + 1;
        EXPECT_EQ (np.warmUpHops(), std::max (waitHops, spanHops));

        for (const auto& [bin, hz] :
             { std::pair { np.broadbandLowBin(), 1000.0 }, std::pair { np.toneLowBin(), 2500.0 } })
        {
            EXPECT_LE (bin * binHz, hz) << hz << " Hz";
            EXPECT_GT ((bin + 1) * binHz, hz) << hz << " Hz";
        }

        // 0.6 dB per second at any rate
        const double dBPerSecond = 10.0 * std::log10 ((double) np.floorRisePerHop()) * rate / SpectralGrid::hop;
        EXPECT_NEAR (dBPerSecond, 0.6, 1.0e-3);
    }
    // At 48 kHz that is the start's minimum leaving, just over 1.7 s.
    NoisePicture np;
    np.prepare (48000.0);
    EXPECT_NEAR (np.warmUpHops() * 256.0 / 48000.0, 1.71, 0.01);
}

TEST (NoisePicture, EachChannelKeepsItsOwnTimeline)
{
    // Hops and sub-windows count per channel, so a channel that skips hops
    // (digital silence) resumes where it was, and channel 1 starts exactly as
    // channel 0 does: identical input gives identical pictures.
    NoisePicture np;
    np.prepare (48000.0);
    const auto g = SyntheticSpectra::constant (0.0f);
    SyntheticSpectra s;
    std::vector<float> P;

    for (int i = 0; i < 41; ++i)
    {
        s.noise (P, 2.0f + (float) (i % 7));
        np.track (0, P.data(), g.data(), false);
    }
    EXPECT_EQ (np.hopsSinceStart (0), 41u);
    EXPECT_EQ (np.subWindowIndex (0), 1);
    EXPECT_EQ (np.subWindowCounter (0), 1);
    EXPECT_EQ (np.hopsSinceStart (1), 0u);
    EXPECT_EQ (np.subWindowCounter (1), 0);

    SyntheticSpectra replay;
    for (int i = 0; i < 41; ++i)
    {
        replay.noise (P, 2.0f + (float) (i % 7));
        np.track (1, P.data(), g.data(), false);
    }
    EXPECT_EQ (np.hopsSinceStart (1), 41u);
    EXPECT_EQ (np.subWindowIndex (1), 1);
    for (int k = 0; k < bins; ++k)
    {
        ASSERT_EQ (np.smoothedPower (1)[k], np.smoothedPower (0)[k]) << k;
        ASSERT_EQ (np.autoNoise (1)[k], np.autoNoise (0)[k]) << k;
    }
}

TEST (NoisePicture, FirstHopTakesPeriodogramAsSmoothedPower)
{
    NoisePicture np;
    np.prepare (48000.0);
    std::vector<float> P;
    SyntheticSpectra s;
    s.noise (P, 3.0f);
    const auto g = SyntheticSpectra::constant (0.0f);
    np.track (0, P.data(), g.data(), false);

    for (int k = 0; k < bins; ++k)
        ASSERT_EQ (np.smoothedPower (0)[k], P[(size_t) k]) << k;
}

// Without speech the estimate follows the periodogram with 0.98 per hop at 48 kHz
// (rescaled at other rates); a detector that marks the bins as speech holds it.
TEST (NoisePicture, SpeechPresenceSteersTheRecursiveEstimate)
{
    struct Case
    {
        double rate;
        bool speech;
        float detector;
        bool holds;
    };
    const Case cases[] = {
        { 48000.0, false, 1.0f, false }, // no speech: detector gain is ignored
        { 48000.0, true, 0.0f, false },  // speech, but these bins are noise
        { 48000.0, true, 1.0f, true },   { 96000.0, false, 0.0f, false }, { 44100.0, true, 1.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " speech " << c.speech << " detector " << c.detector);
        PictureRig rig (c.rate);
        rig.run (2000, [] (std::vector<float>& P, int) { std::fill (P.begin(), P.end(), 1.0f); });
        ASSERT_NEAR (rig.picture.noiseState (0)[300], 1.0f, 1.0e-4f);

        const double hopSeconds = SpectralGrid::hop / c.rate;
        const int hops = SyntheticSpectra::hopsFor (0.25, c.rate);
        rig.run (
            hops, [] (std::vector<float>& P, int) { std::fill (P.begin(), P.end(), 2.0f); }, c.speech, c.detector);

        const float n = rig.picture.noiseState (0)[300];
        if (c.holds)
        {
            EXPECT_LT (n, 1.01f);
        }
        else
        {
            const double expected = 2.0 - std::pow (0.98, hops * hopSeconds * 48000.0 / 256.0);
            EXPECT_NEAR (n, expected, 2.0e-3);
        }
        EXPECT_NEAR (rig.picture.autoNoise (0)[300], n, 1.0e-5f);
    }
}

// A raised estimate is cut to 4 * 1.9 times the floor as soon as speech is
// reported; without speech it may stand up to 8 times higher.
TEST (NoisePicture, SpeechTightensTheCapAboveTheFloor)
{
    for (bool speech : { false, true })
    {
        SCOPED_TRACE (speech);
        PictureRig rig (48000.0);
        rig.run (1000, [] (std::vector<float>& P, int) { std::fill (P.begin(), P.end(), 1.0f); });
        // Power jumps to 30 times the floor; the minimum window still holds the old floor.
        rig.run (100, [] (std::vector<float>& P, int) { std::fill (P.begin(), P.end(), 30.0f); });
        ASSERT_GT (rig.picture.noiseState (0)[400], 20.0f);
        ASSERT_NEAR (rig.picture.floorEstimate (0)[400], 1.0f, 1.0e-4f);

        rig.run (
            1, [] (std::vector<float>& P, int) { std::fill (P.begin(), P.end(), 30.0f); }, speech, 1.0f);
        if (speech)
            EXPECT_NEAR (rig.picture.noiseState (0)[400], 4.0f * 1.9f, 1.0e-4f);
        else
            EXPECT_GT (rig.picture.noiseState (0)[400], 20.0f);
    }
}

// A steady sine well above the noise that starts after the warm-up must not be
// taken into the floor: its bin's floor climbs by at most 0.6 dB per second.
// A tone present from the start is taken for noise (the floor has nothing else).
TEST (NoisePicture, SteadyToneGuardHoldsTheFloor)
{
    struct Case
    {
        double rate;
        double onsetSeconds;
        bool guarded;
    };
    const Case cases[] = {
        { 48000.0, 2.0, true },
        { 96000.0, 2.0, true },
        { 48000.0, 0.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " onset " << c.onsetSeconds);
        PictureRig rig (c.rate);
        const int toneBin = SyntheticSpectra::binOf (1400.0, c.rate);
        const float noise = 1.0f, tone = 1.0e4f;
        const int onsetHop = SyntheticSpectra::hopsFor (c.onsetSeconds, c.rate);

        auto fill = [&] (std::vector<float>& P, int hop) {
            rig.spectra.noise (P, noise);
            if (hop >= onsetHop)
                P[(size_t) toneBin] = tone;
        };

        rig.run (onsetHop, fill);
        const float floorBefore = rig.picture.floorEstimate (0)[toneBin];

        // After 3 s the minimum window has long forgotten the noise-only past.
        rig.run (SyntheticSpectra::hopsFor (3.0, c.rate), fill);
        const float floorAt3 = rig.picture.floorEstimate (0)[toneBin];
        rig.run (SyntheticSpectra::hopsFor (3.0, c.rate), fill);
        const float floorAt6 = rig.picture.floorEstimate (0)[toneBin];

        if (c.guarded)
        {
            // Never more than 0.6 dB/s above where it stood, and exactly that slope
            // while the tone holds the unguarded floor far above.
            const double allowed = 0.6 * 6.0 + 0.05;
            EXPECT_LT (SyntheticSpectra::dB (floorAt6 / floorBefore), allowed);
            EXPECT_NEAR (SyntheticSpectra::dB (floorAt6 / floorAt3), 1.8, 0.02);
            EXPECT_LT (floorAt6, tone / 100.0f);
        }
        else
        {
            EXPECT_GT (floorAt6, tone / 20.0f);
        }
    }
}

// An intermittent beep above 2.5 kHz reaches the Auto picture through the tone
// path; below 2.5 kHz, or when it never stops, it is left to the floor.
TEST (NoisePicture, IntermittentToneEntersAutoNoise)
{
    struct Case
    {
        double hz;
        double duty;
        bool enters;
    };
    const Case cases[] = {
        { 4700.0, 0.3, true },  { 9000.0, 0.6, true },
        { 4700.0, 0.2, true },  { 4700.0, 0.01, false }, // too rare to count
        { 1400.0, 0.3, false },                          // below the tone range
        { 4700.0, 1.0, false },                          // always present: a steady tone, not a beep
    };

    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, duty " << c.duty);
        PictureRig rig (rate);
        const int toneBin = SyntheticSpectra::binOf (c.hz, rate);
        const float beep = 1.0e4f;
        const int period = SyntheticSpectra::hopsFor (1.0, rate);
        const int onHops = (int) std::lround (c.duty * period);

        auto fill = [&] (std::vector<float>& P, int hop) {
            rig.spectra.noise (P, 1.0f);
            if (hop >= SyntheticSpectra::hopsFor (2.0, rate) && hop % period < onHops)
                P[(size_t) toneBin] = beep;
        };

        // Run 15 s and look during a gap between beeps.
        rig.run (SyntheticSpectra::hopsFor (15.0, rate), fill);
        while (rig.hop % period < std::max (onHops, 1) + 10 && c.duty < 1.0)
            rig.run (1, fill);

        const float level = rig.picture.autoNoise (0)[toneBin];
        if (c.enters)
        {
            EXPECT_GT (level, 0.5f * beep);
            EXPECT_GT (rig.picture.autoNoise (0)[toneBin + 1], 0.2f * beep); // spread to the neighbours
        }
        else
        {
            EXPECT_LT (level, 0.05f * beep);
        }
    }
}

// Broadband noise that rises by 10 dB while speech is reported: bins above about
// 1 kHz are released by the boost after about a second above the floor; lower
// bins wait for the minimum statistics to catch up.
TEST (NoisePicture, RisingBroadbandNoiseIsFollowedThroughFloorBoost)
{
    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PictureRig rig (rate);
        const int riseHop = SyntheticSpectra::hopsFor (3.0, rate);
        auto fill = [&] (std::vector<float>& P, int hop) { rig.spectra.noise (P, hop < riseHop ? 1.0f : 10.0f); };

        rig.run (riseHop, fill, true, 0.0f);
        const int low = rig.picture.broadbandLowBin();

        auto boosts = [&] (int from, int to) {
            return std::vector<float> (rig.picture.floorBoost (0) + from, rig.picture.floorBoost (0) + to);
        };
        auto estimates = [&] (int from, int to) {
            return std::vector<float> (rig.picture.noiseState (0) + from, rig.picture.noiseState (0) + to);
        };

        rig.run (SyntheticSpectra::hopsFor (0.8, rate), fill, true, 0.0f);
        EXPECT_FLOAT_EQ (median (boosts (low, 1000 * low / 42)), 1.0f);

        rig.run (SyntheticSpectra::hopsFor (0.6, rate), fill, true, 0.0f);
        const auto high = boosts (low, std::min (bins, 20 * low));
        const auto below = boosts (2, low);
        EXPECT_GT (median (high), 1.5f);
        EXPECT_LE (*std::max_element (high.begin(), high.end()), 6.0f);
        EXPECT_FLOAT_EQ (*std::max_element (below.begin(), below.end()), 1.0f);

        // The estimate above 1 kHz has moved toward the new level; below it has not.
        const float highN = median (estimates (low, std::min (bins, 20 * low)));
        const float lowN = median (estimates (2, low));
        EXPECT_GT (highN, 4.0f);
        EXPECT_LT (lowN, 2.5f);
    }
}

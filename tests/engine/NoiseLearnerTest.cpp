#include "engine/NoiseLearner.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tq;

namespace
{
constexpr int bins = SpectralGrid::bins;
using Outcome = NoiseLearner::Outcome;

// A learner with its flags, driven hop by hop the way the engine does it.
struct LearnerFixture : testing::Test
{
    void prepare (double rate)
    {
        sampleRate = rate;
        learner.prepare (rate);
    }

    // One hop: each channel whose frame holds signal gathers, then the hop ends.
    // A level below zero stands for a frame of digital silence (not gathered).
    void hop (int channels, float level0 = 1.0f, float level1 = 2.0f)
    {
        const float levels[2] = { level0, level1 };
        for (int c = 0; c < channels; ++c)
            if (levels[c] >= 0.0f)
            {
                const auto P = SyntheticSpectra::constant (levels[c]);
                learner.gather (c, P.data());
            }
        learner.endHop();
    }

    // A run of `hops` hops with level 1 + i on channel 0 and 100 on channel 1,
    // ended from the message thread and taken up by the next block.
    Outcome learnRun (int hops, int channels = 2)
    {
        learner.beginRun();
        for (int i = 0; i < hops; ++i)
            hop (channels, 1.0f + (float) i, 100.0f);
        const auto outcome = learner.finishRun();
        learner.handOver();
        return outcome;
    }

    LearnFlags flags;
    NoiseLearner learner { flags };
    double sampleRate = 48000.0;
};

std::vector<float> constantPicture (float value)
{
    return std::vector<float> ((size_t) bins, value);
}
} // namespace

TEST_F (LearnerFixture, MinimumRunLengthDecidesAcceptance)
{
    // The minimum is 40 hops at 48 kHz (about 0.21 s), the same time at other rates.
    struct Case
    {
        double rate;
        int hops;
        bool accepted;
    };
    const Case cases[] = {
        { 48000.0, 40, true },  { 48000.0, 39, false }, { 44100.0, 37, true },
        { 44100.0, 36, false }, { 96000.0, 80, true },  { 96000.0, 79, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.hops << " hops");
        LearnFlags f;
        NoiseLearner l (f);
        l.prepare (c.rate);
        const int generation = f.profileGeneration;

        l.beginRun();
        EXPECT_TRUE (f.learning);
        const auto P = SyntheticSpectra::constant (3.0f);
        for (int i = 0; i < c.hops; ++i)
        {
            l.gather (0, P.data());
            l.endHop();
        }
        EXPECT_FLOAT_EQ (f.learnSeconds, (float) (c.hops * 256.0 / c.rate));
        EXPECT_EQ (l.finishRun(), c.accepted ? Outcome::learned : Outcome::tooShort);
        l.handOver();

        EXPECT_FALSE (f.learning);
        EXPECT_EQ (f.learnTooShort.load(), ! c.accepted);
        EXPECT_EQ (f.learnedAvailable.load(), c.accepted);
        EXPECT_EQ (l.haveLearned(), c.accepted);
        EXPECT_EQ (f.profileGeneration.load(), generation + (c.accepted ? 1 : 0));
        EXPECT_EQ (f.runsLearned.load(), c.accepted ? 1 : 0);
        if (c.accepted)
        {
            EXPECT_FLOAT_EQ (l.learnedProfile (0)[500], 3.0f);
        }
    }
}

TEST_F (LearnerFixture, PictureIsTheMeanPeriodogramPerChannel)
{
    prepare (48000.0);
    ASSERT_EQ (learnRun (50, 2), Outcome::learned); // channel 0 sees 1, 2, .. 50; channel 1 sees 100

    for (int k : { 0, 512, 1024 })
    {
        EXPECT_FLOAT_EQ (learner.learnedProfile (0)[k], 25.5f);
        EXPECT_FLOAT_EQ (learner.learnedProfile (1)[k], 100.0f);
    }
    EXPECT_FALSE (flags.learnTooShort);
    EXPECT_FALSE (learner.gathering());
}

TEST_F (LearnerFixture, FramesOfDigitalSilenceAreNotAveragedIn)
{
    // 3 s of noise, then the transport stops and the host keeps calling with
    // zeros for 17 s: the picture is the noise's, not 8 dB below it.
    prepare (48000.0);
    learner.beginRun();
    const int noiseHops = (int) (3.0 * 48000 / 256), silentHops = (int) (17.0 * 48000 / 256);
    for (int i = 0; i < noiseHops; ++i)
        hop (2, 5.0f, 6.0f);
    for (int i = 0; i < silentHops; ++i)
        hop (2, -1.0f, -1.0f);
    EXPECT_TRUE (flags.learning) << "silence never counts toward the 20 s cap";
    EXPECT_NEAR (flags.learnSeconds.load(), 3.0f, 0.01f);
    ASSERT_EQ (learner.finishRun(), Outcome::learned);
    learner.handOver();
    EXPECT_FLOAT_EQ (learner.learnedProfile (0)[300], 5.0f);
    EXPECT_FLOAT_EQ (learner.learnedProfile (1)[300], 6.0f);

    // A run that heard nothing but silence is too short.
    learner.beginRun();
    for (int i = 0; i < 500; ++i)
        hop (2, -1.0f, -1.0f);
    EXPECT_EQ (learner.finishRun(), Outcome::tooShort);
    EXPECT_TRUE (flags.learnTooShort);
}

TEST_F (LearnerFixture, AChannelThatGatheredTooLittleTakesTheOtherChannelsPicture)
{
    struct Case
    {
        const char* name;
        int channels;
        float level0, level1;
        float expect0, expect1;
    };
    const Case cases[] = {
        { "mono run", 1, 4.0f, 0.0f, 4.0f, 4.0f },
        { "second channel silent", 2, 4.0f, -1.0f, 4.0f, 4.0f },
        { "first channel silent", 2, -1.0f, 9.0f, 9.0f, 9.0f },
        { "both channels", 2, 4.0f, 9.0f, 4.0f, 9.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LearnFlags f;
        NoiseLearner l (f);
        l.prepare (48000.0);
        l.beginRun();
        for (int i = 0; i < 60; ++i)
        {
            const float levels[2] = { c.level0, c.level1 };
            for (int ch = 0; ch < c.channels; ++ch)
                if (levels[ch] >= 0.0f)
                    l.gather (ch, SyntheticSpectra::constant (levels[ch]).data());
            l.endHop();
        }
        ASSERT_EQ (l.finishRun(), Outcome::learned);
        l.handOver();
        EXPECT_FLOAT_EQ (l.learnedProfile (0)[7], c.expect0);
        EXPECT_FLOAT_EQ (l.learnedProfile (1)[7], c.expect1);
    }
}

TEST_F (LearnerFixture, EndsItselfAtTwentySecondsAndTheNextPressStartsANewRun)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        prepare (rate);
        const int generation = flags.profileGeneration, runs = flags.runsLearned;
        learner.beginRun();

        int hops = 0;
        while (flags.learning && hops < 10000)
        {
            hop (2, 4.0f, 5.0f);
            ++hops;
        }

        // The run ends at the hop that completes 20 s, and its picture is in use at once.
        EXPECT_EQ (hops, (int) std::ceil (20.0 * rate / 256.0));
        EXPECT_GE (flags.learnSeconds.load(), 20.0f);
        EXPECT_FALSE (flags.learnTooShort);
        EXPECT_TRUE (flags.learnedAvailable);
        EXPECT_EQ (flags.profileGeneration.load(), generation + 1);
        EXPECT_EQ (flags.runsLearned.load(), runs + 1);
        EXPECT_TRUE (learner.haveLearned());
        EXPECT_FLOAT_EQ (learner.learnedProfile (0)[100], 4.0f);
        EXPECT_FLOAT_EQ (learner.learnedProfile (1)[100], 5.0f);

        // A new press after a capped run starts from nothing and gathers.
        learner.beginRun();
        EXPECT_TRUE (flags.learning);
        EXPECT_EQ (flags.learnSeconds.load(), 0.0f);
        for (int i = 0; i < 50; ++i)
            hop (2, 7.0f, 8.0f);
        EXPECT_TRUE (flags.learning);
        ASSERT_EQ (learner.finishRun(), Outcome::learned);
        learner.handOver();
        EXPECT_FLOAT_EQ (learner.learnedProfile (0)[100], 7.0f);
    }
}

TEST_F (LearnerFixture, ShortRunKeepsThePreviousPictureAndTheNextRunStartsClean)
{
    prepare (48000.0);
    ASSERT_EQ (learnRun (40), Outcome::learned);
    const float before = learner.learnedProfile (0)[3];
    const int generation = flags.profileGeneration;

    EXPECT_EQ (learnRun (10), Outcome::tooShort);
    EXPECT_TRUE (flags.learnTooShort);
    EXPECT_TRUE (flags.learnedAvailable);
    EXPECT_EQ (flags.profileGeneration.load(), generation);
    EXPECT_EQ (learner.learnedProfile (0)[3], before);

    learner.beginRun();
    EXPECT_FALSE (flags.learnTooShort);
    hop (2, 11.0f);
    EXPECT_EQ (learner.hopsGathered (0), 1);
}

TEST_F (LearnerFixture, ARunEndedWithoutAudioIsFinishedAndTakenUpByTheNextBlock)
{
    prepare (48000.0);
    learner.beginRun();
    for (int i = 0; i < 80; ++i)
        hop (2, 6.0f, 6.0f);

    // The host stops calling: the message thread ends the run on its own.
    ASSERT_EQ (learner.finishRun(), Outcome::learned);
    EXPECT_TRUE (flags.learnedAvailable);
    float first[bins], second[bins];
    double rate = 0.0;
    ASSERT_TRUE (learner.copyForSave (first, second, rate)) << "a save right away holds the picture";
    EXPECT_FLOAT_EQ (first[10], 6.0f);
    EXPECT_EQ (rate, 48000.0);

    // The audio thread's copy changes only at its next block.
    EXPECT_FALSE (learner.haveLearned());
    learner.handOver();
    EXPECT_TRUE (learner.haveLearned());
    EXPECT_FLOAT_EQ (learner.learnedProfile (0)[10], 6.0f);
    EXPECT_EQ (learner.finishRun(), Outcome::none);
}

TEST_F (LearnerFixture, PrepareDropsAnUnfinishedRunAndMapsThePictureToTheNewRate)
{
    prepare (48000.0);
    ASSERT_EQ (learnRun (45, 1), Outcome::learned);
    const int generation = flags.profileGeneration;

    learner.beginRun();
    for (int i = 0; i < 100; ++i)
        hop (2, 1000.0f);
    prepare (96000.0);
    EXPECT_FALSE (flags.learning);
    EXPECT_FALSE (learner.gathering());
    EXPECT_EQ (learner.finishRun(), Outcome::none);
    EXPECT_EQ (flags.profileGeneration.load(), generation);

    // Learned at 48 kHz as a flat 23.0 per bin: twice as much per (twice as
    // wide) bin at 96 kHz; the picture as saved is unchanged.
    EXPECT_TRUE (learner.haveLearned());
    EXPECT_FLOAT_EQ (learner.learnedProfile (0)[9], 46.0f);
    float first[bins], second[bins];
    double rate = 0.0;
    ASSERT_TRUE (learner.copyForSave (first, second, rate));
    EXPECT_FLOAT_EQ (first[9], 23.0f);
    EXPECT_EQ (rate, 48000.0);
}

TEST_F (LearnerFixture, NothingIsGatheredWithoutARun)
{
    prepare (48000.0);
    for (int i = 0; i < 200; ++i)
        hop (2, 7.0f);
    EXPECT_EQ (learner.hopsGathered (0), 0);
    EXPECT_EQ (learner.finishRun(), Outcome::none);
    EXPECT_FALSE (learner.haveLearned());
    EXPECT_EQ (flags.profileGeneration.load(), 0);
    EXPECT_EQ (flags.learnSeconds.load(), 0.0f);
}

TEST_F (LearnerFixture, PictureFromSavedStateIsAdoptedAtTheNextBlock)
{
    struct Case
    {
        const char* name;
        double savedRate;
        float expect;
    };
    const Case cases[] = {
        { "no rate: used bin for bin, as older states meant", 0.0, 1.5f },
        { "same rate", 48000.0, 1.5f },
        { "learned at 96 kHz", 96000.0, 0.75f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LearnFlags f;
        NoiseLearner l (f);
        l.prepare (48000.0);
        const auto first = constantPicture (1.5f), second = constantPicture (3.0f);
        l.storeFromState (first.data(), second.data(), c.savedRate);
        EXPECT_TRUE (f.learnedAvailable);
        EXPECT_EQ (f.profileGeneration.load(), 1);
        EXPECT_EQ (f.runsLearned.load(), 0) << "a loaded picture is no finished run";
        EXPECT_FALSE (l.haveLearned());

        l.handOver();
        EXPECT_TRUE (l.haveLearned());
        EXPECT_FLOAT_EQ (l.learnedProfile (0)[200], c.expect);
        EXPECT_FLOAT_EQ (l.learnedProfile (1)[200], 2.0f * c.expect);

        float saved0[bins], saved1[bins];
        double rate = -1.0;
        ASSERT_TRUE (l.copyForSave (saved0, saved1, rate));
        EXPECT_EQ (rate, c.savedRate);
        EXPECT_EQ (saved1[200], 3.0f);
    }
}

TEST (PictureMapping, BroadbandLevelFollowsTheBinWidth)
{
    // Noise of one power density gives per-bin powers in proportion to the
    // rate (the bins are that much wider): a flat picture v learned at A reads
    // v * B / A at B, all the way up, also above A's Nyquist frequency.
    struct Case
    {
        double from, to;
    };
    for (const auto& c : { Case { 96000.0, 48000.0 }, Case { 48000.0, 96000.0 }, Case { 44100.0, 48000.0 },
                           Case { 48000.0, 44100.0 }, Case { 48000.0, 48000.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        const auto from = constantPicture (2.0f);
        std::vector<float> to ((size_t) bins, -1.0f);
        mapPictureToRate (from.data(), c.from, to.data(), c.to);
        for (int k : { 0, 1, 300, 1000, 1024 })
            EXPECT_NEAR (to[(size_t) k], 2.0f * c.to / c.from, 1e-5f) << "bin " << k;
    }

    // Unknown rate: bin for bin.
    std::vector<float> ramp ((size_t) bins), out ((size_t) bins);
    for (int k = 0; k < bins; ++k)
        ramp[(size_t) k] = (float) k;
    mapPictureToRate (ramp.data(), 0.0, out.data(), 48000.0);
    EXPECT_EQ (out, ramp);
}

TEST (PictureMapping, FeaturesStayAtTheirFrequency)
{
    // A picture that steps up tenfold at 4 kHz keeps its step at 4 kHz.
    for (double from : { 96000.0, 44100.0 })
        for (double to : { 48000.0, 192000.0 })
        {
            SCOPED_TRACE (testing::Message() << from << " -> " << to);
            std::vector<float> picture ((size_t) bins), mapped ((size_t) bins);
            for (int k = 0; k < bins; ++k)
                picture[(size_t) k] = k * from / 2048.0 < 4000.0 ? 1.0f : 10.0f;
            mapPictureToRate (picture.data(), from, mapped.data(), to);

            const double scale = to / from;
            const int stepBin = (int) std::lround (4000.0 * 2048.0 / to);
            for (int k = 0; k < bins; ++k)
            {
                if (k < stepBin - 2)
                {
                    ASSERT_NEAR (mapped[(size_t) k], scale, 1e-5) << k;
                }
                if (k > stepBin + 2)
                {
                    ASSERT_NEAR (mapped[(size_t) k], 10.0 * scale, 1e-4) << k;
                }
            }
        }
}

#include "engine/NoiseLearner.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr int bins = SpectralGrid::bins;

// A learner with its flags, driven hop by hop the way the engine does it.
struct LearnerFixture : testing::Test
{
    void prepare (double rate)
    {
        sampleRate = rate;
        learner.prepare (rate);
    }

    // One hop: bookkeeping, then channel 0 (and 1) accumulation.
    void hop (int channels, float level0 = 1.0f, float level1 = 2.0f)
    {
        learner.startHop (channels);
        const auto P0 = SyntheticSpectra::constant (level0);
        const auto P1 = SyntheticSpectra::constant (level1);
        learner.accumulate (0, P0.data());
        if (channels >= 2)
            learner.accumulate (1, P1.data());
    }

    // Learn for `hops` hops with level0 + i on channel 0, then stop and let the run finish.
    void learnRun (int hops, int channels = 2)
    {
        flags.learning = true;
        for (int i = 0; i < hops; ++i)
            hop (channels, 1.0f + (float) i, 100.0f);
        flags.learning = false;
        hop (channels);
    }

    LearnFlags flags;
    NoiseLearner learner { flags };
    double sampleRate = 48000.0;
};
} // namespace

TEST_F (LearnerFixture, MinimumRunLengthDecidesAcceptance)
{
    struct Case { double rate; int hops; bool accepted; };
    const Case cases[] = {
        { 48000.0, 40, true },
        { 48000.0, 39, false },
        { 44100.0, 37, true },
        { 44100.0, 36, false },
        { 96000.0, 80, true },
        { 96000.0, 79, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.hops << " hops");
        LearnFlags f;
        NoiseLearner l (f);
        l.prepare (c.rate);
        const int generation = f.profileGeneration;

        f.learning = true;
        const auto P = SyntheticSpectra::constant (3.0f);
        for (int i = 0; i < c.hops; ++i)
        {
            l.startHop (1);
            l.accumulate (0, P.data());
        }
        EXPECT_FLOAT_EQ (f.learnSeconds, (float) (c.hops * 256.0 / c.rate));
        f.learning = false;
        l.startHop (1);

        EXPECT_EQ (f.learnTooShort.load(), ! c.accepted);
        EXPECT_EQ (f.learnedAvailable.load(), c.accepted);
        EXPECT_EQ (l.haveLearned(), c.accepted);
        EXPECT_EQ (l.profilePublishPending(), c.accepted);
        EXPECT_EQ (f.profileGeneration.load(), generation + (c.accepted ? 1 : 0));
        EXPECT_FLOAT_EQ (l.learnedProfile (0)[500], c.accepted ? 3.0f : 0.0f);
    }
}

TEST_F (LearnerFixture, PictureIsTheMeanPeriodogramPerChannel)
{
    prepare (48000.0);
    learnRun (50, 2);   // channel 0 sees 1, 2, .. 50; channel 1 sees 100

    for (int k : { 0, 512, 1024 })
    {
        EXPECT_FLOAT_EQ (learner.learnedProfile (0)[k], 25.5f);
        EXPECT_FLOAT_EQ (learner.learnedProfile (1)[k], 100.0f);
    }
    EXPECT_FALSE (flags.learnTooShort);
    EXPECT_FALSE (learner.wasLearning());
}

TEST_F (LearnerFixture, MonoFillsBothPicturesFromChannelZero)
{
    prepare (48000.0);
    learnRun (60, 1);

    for (int k = 0; k < bins; ++k)
        ASSERT_EQ (learner.learnedProfile (1)[k], learner.learnedProfile (0)[k]) << k;
    EXPECT_FLOAT_EQ (learner.learnedProfile (1)[7], 30.5f);
}

TEST_F (LearnerFixture, StopsByItselfAfterTwentySecondsAndFinishes)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        prepare (rate);
        const int generation = flags.profileGeneration;
        flags.learning = true;

        int hops = 0;
        while (flags.learning && hops < 10000)
        {
            hop (2, 4.0f, 5.0f);
            ++hops;
        }

        // The run ends at the first hop that finds more than 20 s gathered.
        const auto limit = (std::int64_t) (20.0 * rate / 256.0) + 1;
        EXPECT_EQ (learner.learnHops(), limit);
        EXPECT_GT (flags.learnSeconds.load(), 20.0f);
        EXPECT_LT (flags.learnSeconds.load(), 20.0f + 256.0f / (float) rate * 1.01f);
        EXPECT_FALSE (flags.learnTooShort);
        EXPECT_TRUE (flags.learnedAvailable);
        EXPECT_EQ (flags.profileGeneration.load(), generation + 1);
        EXPECT_FLOAT_EQ (learner.learnedProfile (0)[100], 4.0f);
        EXPECT_FLOAT_EQ (learner.learnedProfile (1)[100], 5.0f);
    }
}

TEST_F (LearnerFixture, ShortRunKeepsThePreviousPicture)
{
    prepare (48000.0);
    learnRun (40);
    const float before = learner.learnedProfile (0)[3];
    const int generation = flags.profileGeneration;

    learnRun (10);
    EXPECT_TRUE (flags.learnTooShort);
    EXPECT_TRUE (flags.learnedAvailable);
    EXPECT_EQ (flags.profileGeneration.load(), generation);
    EXPECT_EQ (learner.learnedProfile (0)[3], before);

    // The next run starts clean: the flag is cleared and old sums are gone.
    flags.learning = true;
    hop (2);
    EXPECT_FALSE (flags.learnTooShort);
    EXPECT_FLOAT_EQ (learner.learnAccum (0)[3], 1.0f);
    EXPECT_EQ (learner.learnHops(), 1);
}

TEST_F (LearnerFixture, PrepareDropsAnUnfinishedRunButKeepsThePicture)
{
    prepare (48000.0);
    learnRun (45);
    const float learned = learner.learnedProfile (0)[9];
    const int generation = flags.profileGeneration;

    flags.learning = true;
    for (int i = 0; i < 100; ++i)
        hop (2, 1000.0f);
    prepare (44100.0);
    EXPECT_FALSE (flags.learning);
    EXPECT_EQ (learner.learnHops(), 0);

    hop (2);
    EXPECT_EQ (flags.profileGeneration.load(), generation);
    EXPECT_EQ (learner.learnedProfile (0)[9], learned);
    EXPECT_TRUE (learner.haveLearned());
}

TEST_F (LearnerFixture, NothingIsGatheredWhileLearningIsOff)
{
    prepare (48000.0);
    for (int i = 0; i < 200; ++i)
        hop (2, 7.0f);
    EXPECT_EQ (learner.learnHops(), 0);
    EXPECT_FLOAT_EQ (learner.learnAccum (0)[0], 0.0f);
    EXPECT_FALSE (learner.haveLearned());
    EXPECT_EQ (flags.profileGeneration.load(), 0);
}

TEST_F (LearnerFixture, ProfileHandOver)
{
    prepare (48000.0);
    std::vector<float> first ((size_t) bins, 1.5f), second ((size_t) bins, 2.5f);

    struct Case { int channels; size_t secondSize; float expect0, expect1; };
    const Case cases[] = {
        { 2, (size_t) bins, 1.5f, 2.5f },
        { 1, (size_t) bins, 1.5f, 1.5f },        // mono state: both from the first array
        { 2, (size_t) bins - 1, 1.5f, 1.5f },    // wrong length: that channel keeps what it had
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, second size " << c.secondSize);
        LearnFlags f;
        NoiseLearner l (f);
        l.prepare (48000.0);
        std::vector<float> s2 (c.secondSize, 2.5f);
        if (c.secondSize != (size_t) bins)
        {
            // give channel 1 a picture of its own first
            std::vector<float> own ((size_t) bins, 1.5f);
            l.adoptFromState (own, own, 2);
        }
        const int generation = f.profileGeneration;

        l.adoptFromState (first, s2, c.channels);
        EXPECT_TRUE (l.haveLearned());
        EXPECT_TRUE (f.learnedAvailable);
        EXPECT_EQ (f.profileGeneration.load(), generation + 1);
        EXPECT_FLOAT_EQ (l.learnedProfile (0)[10], c.expect0);
        EXPECT_FLOAT_EQ (l.learnedProfile (1)[10], c.expect1);
        EXPECT_FALSE (l.profilePublishPending());
    }

    // Publishing: only after a finished run, once.
    std::vector<float> out0 ((size_t) bins, 0.0f), out1 ((size_t) bins, 0.0f);
    EXPECT_FALSE (learner.publishTo (out0, out1));
    learnRun (40, 1);
    EXPECT_TRUE (learner.publishTo (out0, out1));
    EXPECT_FLOAT_EQ (out0[5], 20.5f);
    EXPECT_FLOAT_EQ (out1[5], 20.5f);
    EXPECT_FALSE (learner.profilePublishPending());
    EXPECT_FALSE (learner.publishTo (out0, out1));
}

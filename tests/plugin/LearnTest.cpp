// Learn driven the way the editor and hosts drive it: presses while audio runs
// and while it does not, hosts that keep calling with silence and hosts that
// stop calling, saved projects, and other sample rates.

#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

using namespace tq::test;
using Outcome = tq::NoiseLearner::Outcome;

namespace
{
constexpr int blockSize = 512;

float modeOf (WendleAudioProcessor& p)
{
    return p.parameters.getRawParameterValue ("mode")->load();
}

void play (WendleAudioProcessor& p, const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> copy (audio);
    process (p, copy, { blockSize });
}

// A learning run over `noise`, started and stopped as the Learn button does.
Outcome learnFrom (WendleAudioProcessor& p, const juce::AudioBuffer<float>& noise)
{
    p.learnSession.start();
    play (p, noise);
    return p.learnSession.stop();
}

juce::AudioBuffer<float> zeros (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    return b;
}

std::vector<float> savedPicture (WendleAudioProcessor& p, double* rate = nullptr)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr || ! xml->hasAttribute ("profile"))
        return {};
    if (rate != nullptr)
        *rate = xml->getDoubleAttribute ("profileRate", 0.0);
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, xml->getStringAttribute ("profile"));
    const auto* f = static_cast<const float*> (decoded.getData());
    return std::vector<float> (f, f + decoded.getDataSize() / sizeof (float));
}

double meanOf (const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / (double) v.size();
}

// White noise low-passed at 20 kHz, made at 96 kHz; every second sample of
// it is the same sound at 48 kHz.
juce::AudioBuffer<float> hissAt96k (int samples)
{
    const auto white = whiteNoise (1, samples, 0.05f, 41);
    constexpr int taps = 127;
    std::vector<float> h (taps);
    for (int i = 0; i < taps; ++i)
    {
        const double x = i - (taps - 1) / 2.0;
        const double cut = 20000.0 / 96000.0;
        const double sinc = i == (taps - 1) / 2
            ? 2.0 * cut
            : std::sin (2.0 * juce::MathConstants<double>::pi * cut * x) / (juce::MathConstants<double>::pi * x);
        const double blackman = 0.42 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (taps - 1)) +
            0.08 * std::cos (4.0 * juce::MathConstants<double>::pi * i / (taps - 1));
        h[(size_t) i] = (float) (sinc * blackman);
    }
    juce::AudioBuffer<float> out (1, samples);
    for (int n = 0; n < samples; ++n)
    {
        double y = 0.0;
        for (int i = 0; i < taps && i <= n; ++i)
            y += h[(size_t) i] * white.getSample (0, n - i);
        out.setSample (0, n, (float) y);
    }
    return out;
}

juce::AudioBuffer<float> everySecondSample (const juce::AudioBuffer<float>& in)
{
    juce::AudioBuffer<float> out (1, in.getNumSamples() / 2);
    for (int i = 0; i < out.getNumSamples(); ++i)
        out.setSample (0, i, in.getSample (0, 2 * i));
    return out;
}

// Energy above `hz` in a stretch, from averaged Hann-windowed spectra.
double energyAboveDb (const juce::AudioBuffer<float>& b, int start, int length, double rate, double hz)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * size);
    double sum = 0.0;
    const int firstBin = (int) std::ceil (hz * size / rate);
    for (int pos = start; pos + size <= start + length; pos += size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = b.getSample (0, pos + i) *
                (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = firstBin; k < size / 2; ++k)
            sum += (double) frame[(size_t) k] * frame[(size_t) k];
    }
    return 10.0 * std::log10 (sum + 1e-30);
}

// Cut of the noise above 4 kHz by a processor in Learned mode, in dB.
double learnedCutAbove4k (WendleAudioProcessor& p, const juce::AudioBuffer<float>& noise, double rate)
{
    const auto out = process (p, noise, { blockSize });
    const int skip = (int) rate, length = noise.getNumSamples() - skip - 4096;
    return energyAboveDb (noise, skip, length, rate, 4000.0) - energyAboveDb (out, skip + 2048, length, rate, 4000.0);
}
} // namespace

TEST (Learn, APressAfterARunThatReachedTheCapStartsANewRun)
{
    auto p = makePrepared (1, 48000.0, blockSize);
    p->learnSession.start();
    play (*p, whiteNoise (1, 21 * 48000, 0.01f, 3));
    EXPECT_FALSE (p->learning.load()) << "the run ends by itself after 20 s";
    p->learnSession.tick (true, false);
    EXPECT_GT (modeOf (*p), 0.5f);
    const double first = meanOf (savedPicture (*p));
    ASSERT_GT (first, 0.0);

    // The next press gathers again, from nothing, and ends in a new picture.
    p->learnSession.start();
    EXPECT_TRUE (p->learning.load());
    EXPECT_EQ (p->learnSeconds.load(), 0.0f);
    play (*p, whiteNoise (1, 48000, 0.1f, 4)); // 20 dB louder
    EXPECT_TRUE (p->learning.load());
    EXPECT_NEAR (p->learnSeconds.load(), 1.0f, 0.05f);
    EXPECT_EQ (p->learnSession.stop(), Outcome::learned);
    EXPECT_NEAR (10.0 * std::log10 (meanOf (savedPicture (*p)) / first), 20.0, 0.5);
}

TEST (Learn, DigitalSilenceFromAHostThatKeepsCallingIsNotAveragedIn)
{
    // The transport stops after 3 s of noise but the host keeps calling with
    // zeros: the picture is that of the 3 s of noise alone.
    const auto noise = whiteNoise (2, 3 * 48000, 0.02f, 8);

    auto alone = makePrepared (2, 48000.0, blockSize);
    ASSERT_EQ (learnFrom (*alone, noise), Outcome::learned);

    struct Case
    {
        const char* name;
        bool editorTicks;
    };
    for (const auto& c :
         { Case { "stopped by the user after 17 s", false }, Case { "the editor notices the silence", true } })
    {
        SCOPED_TRACE (c.name);
        auto p = makePrepared (2, 48000.0, blockSize);
        p->learnSession.start();
        play (*p, noise);
        const auto silence = zeros (2, 17 * 48000);
        for (int start = 0; start < silence.getNumSamples(); start += 48000 / 20)
        {
            juce::AudioBuffer<float> piece (2, 48000 / 20);
            piece.clear();
            play (*p, piece);
            if (c.editorTicks)
                p->learnSession.tick (true, p->inputSilent.load());
        }
        // 3 s, less the first seven hops (their frames still hold the rings' empty start).
        EXPECT_NEAR (p->learnSeconds.load(), 3.0f - 7 * 256 / 48000.0f, 0.01f);
        if (c.editorTicks)
            EXPECT_FALSE (p->learning.load()) << "the silence ended the run";
        else
            EXPECT_EQ (p->learnSession.stop(), Outcome::learned);
        EXPECT_GT (modeOf (*p), 0.5f);
        EXPECT_EQ (savedPicture (*p), savedPicture (*alone));
    }
}

TEST (Learn, ARunEndedWhileTheHostIsNotCallingIsFinishedAtOnce)
{
    auto p = makePrepared (1, 48000.0, blockSize);
    p->learnSession.start();
    play (*p, whiteNoise (1, 2 * 48000, 0.02f, 9));

    // No more blocks arrive; the editor ends the run after four quiet ticks.
    EXPECT_TRUE (p->learning.load());
    p->learnSession.tick (false, false);
    EXPECT_FALSE (p->learning.load());
    EXPECT_TRUE (p->learnedAvailable.load());
    EXPECT_GT (modeOf (*p), 0.5f);
    double rate = 0.0;
    EXPECT_EQ (savedPicture (*p, &rate).size(), 2u * 1025u) << "a save right after holds the picture";
    EXPECT_EQ (rate, 48000.0);
}

TEST (Learn, ASecondPressWhileTheHostIsIdleWaitsForAudio)
{
    auto p = makePrepared (1, 48000.0, blockSize);
    ASSERT_EQ (learnFrom (*p, whiteNoise (1, 48000, 0.02f, 10)), Outcome::learned);
    ASSERT_GT (p->learnSeconds.load(), 0.9f);

    p->learnSession.start();
    EXPECT_EQ (p->learnSeconds.load(), 0.0f) << "the last run's time is gone at once";
    for (int tick = 0; tick < 20; ++tick)
        p->learnSession.tick (false, false);
    EXPECT_TRUE (p->learning.load()) << "nothing heard yet: the run waits for audio";

    play (*p, whiteNoise (1, 48000 / 2, 0.02f, 11));
    p->learnSession.tick (false, false);
    EXPECT_FALSE (p->learning.load());
    EXPECT_FALSE (p->learnTooShort.load());
}

TEST (Learn, APictureIsUsedByFrequencyAtAnyRate)
{
    // The same hiss learned at 96 kHz and used at 48 kHz is cut as much as
    // when learned at 48 kHz (issue found: 3 dB instead of 17 above 4 kHz).
    const auto hiss96 = hissAt96k (4 * 96000);
    const auto hiss48 = everySecondSample (hiss96);

    auto learnAt = [] (double rate, const juce::AudioBuffer<float>& noise) {
        auto p = makePrepared (1, rate, blockSize);
        EXPECT_EQ (learnFrom (*p, noise), Outcome::learned);
        juce::MemoryBlock state;
        p->getStateInformation (state);
        return state;
    };
    const auto learned48 = learnAt (48000.0, hiss48);
    const auto learned96 = learnAt (96000.0, hiss96);

    auto cutAt48 = [&] (const juce::MemoryBlock& state) {
        auto p = makePrepared (1, 48000.0, blockSize);
        p->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_GT (modeOf (*p), 0.5f);
        return learnedCutAbove4k (*p, hiss48, 48000.0);
    };
    const double native = cutAt48 (learned48);
    ASSERT_GT (native, 12.0);
    EXPECT_NEAR (cutAt48 (learned96), native, 1.5);

    // Re-preparing the same instance at another rate maps it too.
    auto p = makePrepared (1, 96000.0, blockSize);
    ASSERT_EQ (learnFrom (*p, hiss96), Outcome::learned);
    p->setRateAndBufferSizeDetails (48000.0, blockSize);
    p->prepareToPlay (48000.0, blockSize);
    EXPECT_NEAR (learnedCutAbove4k (*p, hiss48, 48000.0), native, 1.5);

    // A state from before the rate was saved keeps its old meaning: bin for
    // bin, and saved again without a rate.
    auto old = juce::AudioProcessor::getXmlFromBinary (learned96.getData(), (int) learned96.getSize());
    ASSERT_NE (old, nullptr);
    old->removeAttribute ("profileRate");
    juce::MemoryBlock oldState;
    juce::AudioProcessor::copyXmlToBinary (*old, oldState);
    auto q = makePrepared (1, 48000.0, blockSize);
    q->setStateInformation (oldState.getData(), (int) oldState.getSize());
    EXPECT_LT (learnedCutAbove4k (*q, hiss48, 48000.0), native - 2.0);
    double rate = -1.0;
    EXPECT_FALSE (savedPicture (*q, &rate).empty());
    EXPECT_EQ (rate, 0.0);
}

TEST (Learn, ALoadedPictureLeavesTheSavedModeAlone)
{
    // Only a finished run switches to Learned: a project saved in Auto with a
    // picture comes back in Auto, and the host hears of no change.
    auto source = makePrepared (1, 48000.0, blockSize);
    ASSERT_EQ (learnFrom (*source, whiteNoise (1, 48000, 0.02f, 12)), Outcome::learned);
    setParam (*source, "mode", 0.0f);
    juce::MemoryBlock state;
    source->getStateInformation (state);

    auto p = makePrepared (1, 48000.0, blockSize);
    p->setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < 10; ++i)
    {
        play (*p, whiteNoise (1, 2400, 0.02f, 13));
        p->learnSession.tick (true, false);
    }
    EXPECT_LT (modeOf (*p), 0.5f);
    EXPECT_TRUE (p->learnedAvailable.load());
}

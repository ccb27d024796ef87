/*
 * Generates repeatable test signals, runs them through a processor and measures the result. A
 * processor from makePrepared can be adjusted with setParam and then fed by process, whose output
 * keeps the input's length and channel count. That lets rmsDb and maxAbsDifference address the
 * output by the same sample positions as the input.
 */
#include "TestAudio.h"

#include <cmath>

namespace tq::test
{
juce::AudioBuffer<float> whiteNoise (int channels, int samples, float amplitude, unsigned seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    // One generator runs on from channel to channel, so the channels carry different noise while
    // the same seed repeats the whole buffer.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, amplitude * dist (rng));
    return b;
}

juce::AudioBuffer<float> sine (int channels, int samples, double sampleRate, double frequency, float amplitude,
                               double phase)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (
                c, i,
                amplitude *
                    (float) std::sin (phase + 2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    return b;
}

juce::AudioBuffer<float> pinkNoise (int channels, int samples, double sampleRate, float amplitude, unsigned seed)
{
    // White noise through one-pole low passes an octave apart (each flat below
    // its corner), weighted by 1/sqrt(corner): the sum of the stages above a
    // frequency f then goes as 1/f, about -3 dB per octave from 20 Hz up.
    constexpr int stages = 10;
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
    {
        double state[stages] {}, coeff[stages], weight[stages];
        for (int s = 0; s < stages; ++s)
        {
            // The corners double from 20 Hz at stage 0 to 10240 Hz at stage 9.
            const double corner = 20.0 * std::pow (2.0, s);
            coeff[s] = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * corner / sampleRate);
            // This is 1/sqrt(corner) up to a constant factor: stage 2, at 80 Hz, gets 0.5.
            weight[s] = std::pow (2.0, -0.5 * s);
        }
        double sumSq = 0.0;
        for (int i = 0; i < samples; ++i)
        {
            const double x = dist (rng);
            double y = 0.0;
            for (int s = 0; s < stages; ++s)
            {
                state[s] += coeff[s] * (x - state[s]);
                // The last stage adds the white input itself, so the top of the spectrum isn't
                // rolled off by its filter.
                y += weight[s] * (s == stages - 1 ? x : state[s]);
            }
            b.setSample (c, i, (float) y);
            sumSq += y * y;
        }
        // Scaling by the measured RMS makes amplitude an RMS level, not a peak. The max and the
        // 1e-30 keep both divisions away from zero for empty or silent channels.
        b.applyGain (c, 0, samples, (float) (amplitude / std::sqrt (sumSq / std::max (samples, 1) + 1e-30)));
    }
    return b;
}

juce::AudioBuffer<float> noisyBursts (int channels, int samples, double sampleRate, float noiseLevel, double pitch,
                                      int harmonics, float voiceLevel)
{
    auto b = whiteNoise (channels, samples, noiseLevel, 99);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / sampleRate;
            // At 48 kHz the voice covers samples 24001 to 47999 of each second; the sample at
            // exactly 0.5 s is still noise only.
            if (std::fmod (t, 1.0) <= 0.5)
                continue;
            double v = 0.0;
            for (int h = 1; h <= harmonics; ++h)
                v += std::sin (2 * juce::MathConstants<double>::pi * pitch * h * t) / h;
            b.addSample (c, i, (float) (voiceLevel * v));
        }
    return b;
}

std::unique_ptr<WendleAudioProcessor> makePrepared (int channels, double sampleRate, int blockSize)
{
    auto p = std::make_unique<WendleAudioProcessor>();
    // Any channel count other than 2 gets a mono layout.
    const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // Layout and rate are set first so that prepareToPlay sees the final configuration.
    p->setBusesLayout (layout);
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

void setParam (juce::AudioProcessor& p, const juce::String& id, float value)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (ranged->paramID == id)
            {
                // The host-facing setter takes a value from 0 to 1, so the parameter's own range
                // does the conversion.
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
                return;
            }
    // An unknown ID stops a debug build here; in a release build the call changes nothing.
    jassertfalse;
}

juce::AudioBuffer<float> process (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input,
                                  const std::vector<int>& blockSizes)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    size_t which = 0;
    for (int start = 0; start < out.getNumSamples();)
    {
        // The list must not be empty and needs positive sizes, or start would never reach the end.
        // Sizes 100 and 30 over 250 samples give blocks of 100, 30, 100 and 20.
        const int n = std::min (blockSizes[which++ % blockSizes.size()], out.getNumSamples() - start);
        // The view points into out's own memory, so processing in place fills the result without a
        // copy back.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p.processBlock (view, midi);
        start += n;
    }
    return out;
}

float rmsDb (const juce::AudioBuffer<float>& b, int start, int length)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + length; ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    // Mean square to dB: a constant 0.1 gives -20 dB, and the 1e-30 puts silence at -300 dB
    // instead of minus infinity.
    return (float) (10.0 * std::log10 (sum / std::max (1, length * b.getNumChannels()) + 1e-30));
}

float maxAbsDifference (const juce::AudioBuffer<float>& a, int aOffset, const juce::AudioBuffer<float>& b, int bOffset,
                        int length)
{
    // Channels beyond the smaller count are ignored. The separate offsets let a delayed signal be
    // lined up with its reference; both ranges must lie inside their buffers.
    float worst = 0.0f;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < length; ++i)
            worst = std::max (worst, std::abs (a.getSample (c, aOffset + i) - b.getSample (c, bOffset + i)));
    return worst;
}
} // namespace tq::test

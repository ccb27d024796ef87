#pragma once

// Test signals for the speech detectors: a synthetic voice (a gliding
// 100-180 Hz harmonic series shaped by three formants that change every
// syllable, with 0.22 s syllables every 0.3 s) mixed with white noise, in
// alternating two-second stretches of noise only and noisy speech.

#include <cmath>
#include <cstdint>
#include <vector>

namespace rnn_test
{

struct NoisySpeech
{
    double sampleRate = 48000.0;
    std::vector<float> mix;       // speech + noise, full scale 1.0
    std::vector<float> envelope;  // syllable envelope of the speech, 0..1
    std::vector<bool> speechPart; // inside a noisy-speech stretch
};

// Uniform noise summed to a rough Gaussian; own generator so the signal is
// the same with every standard library.
class NoiseSource
{
public:
    explicit NoiseSource (std::uint32_t seed) : state (seed ? seed : 1u) {}

    float next()
    {
        float sum = 0.0f;

        for (int i = 0; i < 4; ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            sum += (float) state / 4294967296.0f - 0.5f;
        }

        return sum * 1.7320508f; // unit variance
    }

private:
    std::uint32_t state;
};

inline NoisySpeech makeNoisySpeech (double sampleRate, double seconds, float noiseRms = 0.01f, std::uint32_t seed = 1)
{
    static const double formants[5][3] = {
        { 700, 1200, 2600 }, { 300, 2300, 3000 }, { 500, 900, 2500 }, { 400, 2000, 2600 }, { 600, 1700, 2500 }
    };
    const double pi = 3.14159265358979323846;

    NoisySpeech s;
    s.sampleRate = sampleRate;
    const auto n = (size_t) (seconds * sampleRate);
    s.mix.resize (n);
    s.envelope.resize (n);
    s.speechPart.resize (n);

    NoiseSource noise (seed);
    double phase = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        const bool speechPart = ((int) (t / 2.0)) % 2 == 1;
        const double inSyllable = std::fmod (t, 0.3);
        const int vowel = ((int) (t / 0.3)) % 5;
        const double env = (speechPart && inSyllable < 0.22) ? std::sin (pi * inSyllable / 0.22) : 0.0;
        const double f0 = 130.0 + 35.0 * std::sin (2.0 * pi * 0.7 * t) + 15.0 * std::sin (2.0 * pi * 3.1 * t);

        phase = std::fmod (phase + 2.0 * pi * f0 / sampleRate, 2.0 * pi);

        double voice = 0.0;

        if (env > 0.0)
        {
            for (int h = 1; h * f0 < 5000.0; ++h)
            {
                double amp = 0.0;

                for (int k = 0; k < 3; ++k)
                {
                    const double d = (h * f0 - formants[vowel][k]) / (80.0 + 40.0 * k);
                    amp += (k == 0 ? 1.0 : (k == 1 ? 0.6 : 0.3)) / (1.0 + d * d);
                }

                voice += amp * std::sin (h * phase) / std::sqrt ((double) h);
            }
        }

        s.mix[i] = (float) (0.1 * env * voice) + noiseRms * noise.next();
        s.envelope[i] = (float) env;
        s.speechPart[i] = speechPart;
    }

    return s;
}

} // namespace rnn_test

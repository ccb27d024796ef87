#include "Tessal.h"

#include "../data/TessalWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace family
{

namespace
{
// Dot product of a weight row with an input vector whose length is a multiple
// of 8. Eight independent partial sums let the compiler keep them in SIMD
// registers; the row is read front to back.
inline float dot (const float* w, const float* x, int n) noexcept
{
    float acc[8] = {};
    for (int j = 0; j < n; j += 8)
        for (int l = 0; l < 8; ++l)
            acc[l] += w[j + l] * x[j + l];

    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// out[i] = bias[i] + W[i] . x for every row i of a row-major rows x cols matrix.
inline void affine (const float* w, const float* bias, const float* x, int rows, int cols, float* out) noexcept
{
    for (int i = 0; i < rows; ++i)
        out[i] = bias[i] + dot (w + (size_t) i * (size_t) cols, x, cols);
}

inline float sigmoid (float t) noexcept
{
    return 1.0f / (1.0f + std::exp (-t));
}

// One GRU step: gi = Bih + Wih x and gh = Bhh + Whh h with rows r, z, n;
// writes the new state to hNew (which must not alias h).
inline void gruStep (const float* wih, const float* whh, const float* bih, const float* bhh,
                     const float* x, int inputs, const float* h, int hidden,
                     float* gi, float* gh, float* hNew) noexcept
{
    affine (wih, bih, x, 3 * hidden, inputs, gi);
    affine (whh, bhh, h, 3 * hidden, hidden, gh);

    for (int i = 0; i < hidden; ++i)
    {
        const float r = sigmoid (gi[i] + gh[i]);
        const float z = sigmoid (gi[hidden + i] + gh[hidden + i]);
        const float c = std::tanh (gi[2 * hidden + i] + r * gh[2 * hidden + i]);
        hNew[i] = z * h[i] + (1.0f - z) * c;
    }
}

constexpr float levelScale = 9.5367431640625e-7f; // 2^-20: full scale near 0 dB
constexpr int autocorrelationBins = 170;          // bins 0..169, up to about 4 kHz
} // namespace

//==============================================================================
TessalWeightSet TessalWeightSet::product() noexcept
{
    namespace w = tessal_weights;
    return { &w::inW[0][0],   w::inB,   &w::g1Wih[0][0], &w::g1Whh[0][0], w::g1Bih, w::g1Bhh,
             &w::g2Wih[0][0], &w::g2Whh[0][0], w::g2Bih, w::g2Bhh,
             &w::gainW[0][0], w::gainB, w::vadW };
}

const std::array<float, Tessal::numPitchBands + 1>& Tessal::pitchLagEdges() noexcept
{
    static const auto edges = []
    {
        std::array<float, numPitchBands + 1> e {};
        for (int j = 0; j <= numPitchBands; ++j)
            e[(size_t) j] = (float) (48000.0 / (1200.0 * std::pow (85.0 / 1200.0, j / 48.0)));
        return e;
    }();
    return edges;
}

//==============================================================================
Tessal::Tessal() : Tessal (TessalWeightSet::product()) {}

Tessal::Tessal (const TessalWeightSet& weightSet)
    : fftIn ((size_t) frameSize), fftOut ((size_t) frameSize), floorHistory ((size_t) (floorFrames * numBands)),
      weights (weightSet)
{
    for (int n = 0; n < frameSize; ++n)
        window[(size_t) n] = std::sqrt (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) n / (float) frameSize));

    pitchLagEdges(); // build the table now rather than on the audio thread
    reset();
}

void Tessal::reset() noexcept
{
    gains.fill (1.0f);
    vad = 0.0f;
    features.fill (0.0f);
    power.fill (0.0f);
    frameRing.fill (0.0f);
    ringPos = 0;
    h1.fill (0.0f);
    h2.fill (0.0f);
    frameCount = 0;
    levelHistory.fill (0.0f);
    std::fill (floorHistory.begin(), floorHistory.end(), 0.0f);
}

void Tessal::processFrame (const float* samples512) noexcept
{
    computeFeatures (samples512);
    runNetwork();
}

void Tessal::computeFeatures (const float* samples512) noexcept
{
    analyse (samples512);
    extractFeatures();
}

void Tessal::analyse (const float* samples512) noexcept
{
    for (int n = 0; n < hopSize; ++n)
        frameRing[(size_t) ((ringPos + n) & (frameSize - 1))] = samples512[n];
    ringPos = (ringPos + hopSize) & (frameSize - 1);

    for (int n = 0; n < frameSize; ++n)
        fftIn[(size_t) n] = { frameRing[(size_t) ((ringPos + n) & (frameSize - 1))] * window[(size_t) n], 0.0f };

    fft.perform (fftIn.data(), fftOut.data(), false);

    for (int k = 0; k < numBins; ++k)
    {
        const float re = fftOut[(size_t) k].real(), im = fftOut[(size_t) k].imag();
        power[(size_t) k] = (std::isinf (re) || std::isinf (im)) ? std::numeric_limits<float>::infinity()
                                                                : re * re + im * im;
    }
}

void Tessal::extractFeatures() noexcept
{
    // Band level and peakiness.
    for (int b = 0; b < numBands; ++b)
    {
        const int lo = tessalBandEdges[b], hi = tessalBandEdges[b + 1];
        float sum = 0.0f, peak = 0.0f;
        for (int k = lo; k < hi; ++k)
        {
            sum += power[(size_t) k];
            peak = std::max (peak, power[(size_t) k]);
        }
        const float mean = sum / (float) (hi - lo);
        const float level = 10.0f * std::log10 (mean * levelScale + 1e-12f);

        bandLevel[(size_t) b] = level;
        features[(size_t) b] = (level + 80.0f) / 40.0f;
        features[(size_t) (numBands + b)] = 10.0f * std::log10 (peak / (mean + 1e-20f) + 1e-6f) / 10.0f;
    }

    // Autocorrelation of the low band: the transform of the (symmetric) power
    // spectrum below about 4 kHz.
    for (int k = 0; k < frameSize; ++k)
        fftIn[(size_t) k] = { 0.0f, 0.0f };
    for (int k = 0; k < autocorrelationBins; ++k)
        fftIn[(size_t) k] = { power[(size_t) k], 0.0f };
    for (int k = 1; k < autocorrelationBins; ++k)
        fftIn[(size_t) (frameSize - k)] = fftIn[(size_t) k];

    fft.perform (fftIn.data(), fftOut.data(), false);

    const float r0 = fftOut[0].real() + 1e-20f;
    const auto& e = pitchLagEdges();
    for (int j = 0; j < numPitchBands; ++j)
    {
        const long lo = std::lround (e[(size_t) j]);
        const long hi = std::max (std::lround (e[(size_t) j + 1]), lo + 1);
        float best = -1e30f;
        for (long lag = lo; lag < hi; ++lag)
            best = std::max (best, fftOut[(size_t) lag].real() / r0);
        features[(size_t) (2 * numBands + j)] = best;
    }

    // Level above the recent floor: four-frame mean levels, minimum over the
    // last 140 of those.
    const int n = frameCount;
    float* levels = levelHistory.data() + (n % levelFrames) * numBands;
    std::copy (bandLevel.begin(), bandLevel.end(), levels);

    const int levelCount = std::min (n + 1, levelFrames);
    const int floorCount = std::min (n + 1, floorFrames);
    float* averages = floorHistory.data() + (n % floorFrames) * numBands;

    for (int b = 0; b < numBands; ++b)
    {
        float sum = 0.0f;
        for (int s = 0; s < levelCount; ++s)
            sum += levelHistory[(size_t) (s * numBands + b)];
        averages[b] = sum / (float) levelCount;
    }

    for (int b = 0; b < numBands; ++b)
    {
        float floorLevel = averages[b];
        for (int s = 0; s < floorCount; ++s)
            floorLevel = std::min (floorLevel, floorHistory[(size_t) (s * numBands + b)]);

        const float above = averages[b] - floorLevel;
        features[(size_t) (176 + b)] = above < 0.0f ? 0.0f : std::min (above, 60.0f) / 30.0f;
    }

    // frameCount only matters modulo 140 (and 4) once it passed 140; fold it
    // back long before it could overflow.
    frameCount = n + 1;
    if (frameCount >= floorFrames * 10000000)
        frameCount -= floorFrames * 9999999;
}

void Tessal::runNetwork() noexcept
{
    float* x1 = x1h1.data();
    float* h1New = x1h1.data() + inputSize;
    float* h2New = h2h1.data();

    // Input layer.
    affine (weights.inW, weights.inB, features.data(), inputSize, numFeatures, x1);
    for (int i = 0; i < inputSize; ++i)
        x1[i] = std::tanh (x1[i]);

    // First GRU on x1; second GRU on [x1, h1new].
    gruStep (weights.g1Wih, weights.g1Whh, weights.g1Bih, weights.g1Bhh,
             x1, inputSize, h1.data(), hidden1, gi1.data(), gh1.data(), h1New);
    gruStep (weights.g2Wih, weights.g2Whh, weights.g2Bih, weights.g2Bhh,
             x1h1.data(), inputSize + hidden1, h2.data(), hidden2, gi2.data(), gh2.data(), h2New);

    std::copy (h1New, h1New + hidden1, h1.begin());
    std::copy (h2New, h2New + hidden2, h2.begin());
    std::copy (h1New, h1New + hidden1, h2h1.begin() + hidden2);

    // Heads: gains from [h2new, h1new], voice activity from h2new.
    for (int k = 0; k < numBands; ++k)
        gains[(size_t) k] = sigmoid (weights.gainB[k] + dot (weights.gainW + (size_t) k * (hidden2 + hidden1), h2h1.data(), hidden2 + hidden1));

    vad = sigmoid (vadBias + dot (weights.vadW, h2New, hidden2));
}

//==============================================================================
TessalDetector::TessalDetector()
{
    reset (48000.0);
}

void TessalDetector::reset (double sampleRate)
{
    net.reset();
    ratio = sampleRate / 48000.0;
    fifo.assign ((size_t) std::ceil (std::max (ratio, 1.0)) * (size_t) Tessal::frameSize + 8192, 0.0f);
    fifoFill = 0;
    resampler.reset();
    for (auto& g : gainHistory)
        g.fill (1.0f);
    vadHistory.fill (0.0f);
    framesProduced = 0;
    need = juce::exactlyEqual (ratio, 1.0) ? Tessal::hopSize : (int) std::ceil (ratio * Tessal::hopSize) + 4;
    frame48k.fill (0.0f);
}

void TessalDetector::feed (const float* samples256) noexcept
{
    for (int s = 0; s < 256; ++s)
    {
        fifo[(size_t) fifoFill++] = samples256[s];

        if (fifoFill < need)
            continue;

        int consumed = Tessal::hopSize;
        if (juce::exactlyEqual (ratio, 1.0))
            std::copy (fifo.begin(), fifo.begin() + Tessal::hopSize, frame48k.begin());
        else
            consumed = resampler.process (ratio, fifo.data(), frame48k.data(), Tessal::hopSize, fifoFill, 0);

        net.processFrame (frame48k.data());

        const auto slot = (size_t) (framesProduced % historySize);
        gainHistory[slot] = net.gains;
        vadHistory[slot] = net.vad;
        ++framesProduced;

        const int left = fifoFill - consumed;
        if (left > 0)
            std::memmove (fifo.data(), fifo.data() + consumed, (size_t) left * sizeof (float));
        fifoFill = std::max (left, 0);
    }
}

} // namespace family

/*
 * Turns audio into band gains and a voice-activity value with a small recurrent network that runs
 * once per 48 kHz hop. TessalDetector passes host-rate samples to its feeder. Each completed hop
 * goes to computeFeatures(), which fills the feature vector from the power spectrum. runNetworks()
 * then combines those features with the recurrent states h1 and h2, and storeFrame() puts the
 * result in the history. That order matters, because each step reads what the one before left in
 * the Tessal object. Networks built on the product weights share one packed copy of the matrices,
 * and two channels that finish a hop together can run through each layer as a pair.
 */
#include "Tessal.h"

#include "../data/TessalWeights.h"
#include "simd/SimdKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

    // The order of these additions is part of the result, since float sums round differently when
    // regrouped.
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

inline float sigmoid (float t) noexcept
{
    return 1.0f / (1.0f + std::exp (-t));
}

// The GRU update from the two affine products gi = Bih + Wih x and
// gh = Bhh + Whh h (rows r, z, n). Works in place in gi; writes the new
// state to hNew (which must not alias h).
inline void gruUpdate (const tq::simd::Kernels& k, float* gi, const float* gh, const float* h, int hidden,
                       float* hNew) noexcept
{
    // Only the r and z rows are summed here. The n row of gh has to stay separate, because r must
    // scale it before it joins the candidate.
    for (int i = 0; i < 2 * hidden; ++i)
        gi[i] += gh[i];
    k.sigmoid (gi, 2 * hidden); // r then z

    float* c = gi + 2 * hidden;
    for (int i = 0; i < hidden; ++i)
        c[i] += gi[i] * gh[2 * hidden + i];
    k.tanh (c, hidden);

    const float* z = gi + hidden;
    // z is the share of the old state that is kept. With z = 0.75, h = 0.4 and c = -0.4 the new
    // value is 0.3 - 0.1 = 0.2.
    for (int i = 0; i < hidden; ++i)
        hNew[i] = z[i] * h[i] + (1.0f - z[i]) * c[i];
}

constexpr float levelScale = 9.5367431640625e-7f; // 2^-20: full scale near 0 dB
constexpr int autocorrelationBins = 170;          // bins 0..169, up to about 4 kHz
} // namespace

//==============================================================================
TessalWeightSet TessalWeightSet::product() noexcept
{
    namespace w = tessal_weights;
    return { &w::inW[0][0],   w::inB,   &w::g1Wih[0][0], &w::g1Whh[0][0], w::g1Bih, w::g1Bhh, &w::g2Wih[0][0],
             &w::g2Whh[0][0], w::g2Bih, w::g2Bhh,        &w::gainW[0][0], w::gainB, w::vadW };
}

const std::array<float, Tessal::numPitchBands + 1>& Tessal::pitchLagEdges() noexcept
{
    static const auto edges = [] {
        // The edges are lags in samples at 48 kHz, spaced by a constant ratio: j = 0 gives 48000 /
        // 1200 = 40 and j = 48 gives 48000 / 85, about 565.
        std::array<float, numPitchBands + 1> e {};
        for (int j = 0; j <= numPitchBands; ++j)
            e[(size_t) j] = (float) (48000.0 / (1200.0 * std::pow (85.0 / 1200.0, j / 48.0)));
        return e;
    }();
    return edges;
}

//==============================================================================
TessalPackedWeights::TessalPackedWeights (const TessalWeightSet& set)
{
    // Ties each source matrix to its size and to the member pointer that will receive its packed
    // address, so the sizing pass and the packing pass walk the same list in the same order.
    struct Matrix
    {
        const float* source;
        int rows, cols;
        const float** target;
    };
    const Matrix matrices[] = {
        { set.inW, Tessal::inputSize, Tessal::numFeatures, &inW },
        { set.g1Wih, 3 * Tessal::hidden1, Tessal::inputSize, &g1Wih },
        { set.g1Whh, 3 * Tessal::hidden1, Tessal::hidden1, &g1Whh },
        { set.g2Wih, 3 * Tessal::hidden2, Tessal::inputSize + Tessal::hidden1, &g2Wih },
        { set.g2Whh, 3 * Tessal::hidden2, Tessal::hidden2, &g2Whh },
        { set.gainW, Tessal::numBands, Tessal::hidden2 + Tessal::hidden1, &gainW },
    };

    size_t total = 0;
    for (const auto& m : matrices)
        total += (size_t) m.rows * (size_t) m.cols; // each a multiple of 16 floats

    // The 16 spare floats are 64 bytes of slack for the alignment loop below, which moves base by
    // at most 15 floats. If storage began 16 bytes past a boundary, base would move 12 floats. The
    // member pointers refer into this vector, so it must not be resized afterwards.
    storage.assign (total + 16, 0.0f);
    auto* base = storage.data();
    while ((reinterpret_cast<std::uintptr_t> (base) & 63u) != 0)
        ++base;

    for (const auto& m : matrices)
    {
        tq::simd::packRows (m.source, m.rows, m.cols, base);
        *m.target = base;
        // Since each matrix fills a multiple of 16 floats, the next one starts on a 64-byte
        // boundary again.
        base += (size_t) m.rows * (size_t) m.cols;
    }
}

std::shared_ptr<const TessalPackedWeights> TessalPackedWeights::forSet (const TessalWeightSet& set)
{
    const auto product = TessalWeightSet::product();
    // This compares the pointers in the set, not the weights behind them. A set with equal values
    // at other addresses therefore gets its own packed copy, which lives as long as its shared
    // pointer. The product copy is built once, on first use, and is kept for later callers.
    if (std::memcmp (&set, &product, sizeof (set)) == 0)
    {
        static const auto shared = std::make_shared<const TessalPackedWeights> (product);
        return shared;
    }
    return std::make_shared<const TessalPackedWeights> (set);
}

//==============================================================================
Tessal::Tessal() : Tessal (TessalWeightSet::product())
{}

// The matrices are packed, but the biases and the voice weights are still read through the
// pointers of weightSet on every run. The arrays behind them must outlive this object.
Tessal::Tessal (const TessalWeightSet& weightSet)
    : fftIn ((size_t) frameSize), fftOut ((size_t) numBins), floorHistory ((size_t) (floorFrames * numBands)),
      weights (weightSet), packed (TessalPackedWeights::forSet (weightSet))
{
    for (int n = 0; n < frameSize; ++n)
        window[(size_t) n] = std::sqrt (
            0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) n / (float) frameSize));

    pitchLagEdges(); // build the table now rather than on the audio thread
    reset();
}

// Clears signal and recurrent state but keeps buffer sizes and weights, so nothing is allocated.
// Gains start at 1, which leaves the signal unchanged until a first frame has run.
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

// Kept apart from the network step so that feedChannels() can prepare two channels first and then
// run both networks together.
void Tessal::computeFeatures (const float* samples512) noexcept
{
    analyse (samples512);
    extractFeatures();
}

TQ_SHARED_BODY void Tessal::analyseBody (const float* samples512) noexcept
{
    // Wrapping with the mask works only while frameSize is a power of two. After the step below,
    // ringPos marks the oldest sample, which is also where the next hop will be written.
    for (int n = 0; n < hopSize; ++n)
        frameRing[(size_t) ((ringPos + n) & (frameSize - 1))] = samples512[n];
    ringPos = (ringPos + hopSize) & (frameSize - 1);

    // The ring from ringPos to its end, then from its start: oldest first.
    const int older = frameSize - ringPos;
    for (int n = 0; n < older; ++n)
        fftIn[(size_t) n] = frameRing[(size_t) (ringPos + n)] * window[(size_t) n];
    for (int n = older; n < frameSize; ++n)
        fftIn[(size_t) n] = frameRing[(size_t) (n - older)] * window[(size_t) n];

    fft.forward (fftIn.data(), fftOut.data());

    for (int k = 0; k < numBins; ++k)
    {
        const float re = fftOut[(size_t) k].real(), im = fftOut[(size_t) k].imag();
        power[(size_t) k] = (std::isinf (re) || std::isinf (im)) ? std::numeric_limits<float>::infinity()
                                                                 : re * re + im * im;
    }
}

TQ_SHARED_BODY void Tessal::extractFeaturesBody() noexcept
{
    // Band level and peakiness; the 128 logarithms are taken together.
    std::array<float, 2 * numBands> logArgs;
    for (int b = 0; b < numBands; ++b)
    {
        // Band edges must rise strictly, since an empty band would divide by zero below.
        const int lo = tessalBandEdges[b], hi = tessalBandEdges[b + 1];
        float sum = 0.0f, peak = 0.0f;
        for (int k = lo; k < hi; ++k)
        {
            sum += power[(size_t) k];
            peak = std::max (peak, power[(size_t) k]);
        }
        const float mean = sum / (float) (hi - lo);
        // The small offsets keep the logarithms finite. For an all-zero band the level argument is
        // 1e-12, so the level is -120 dB and its feature (-120 + 80) / 40 = -1. The peakiness
        // argument is 1e-6 and its feature -6.
        logArgs[(size_t) b] = mean * levelScale + 1e-12f;
        logArgs[(size_t) (numBands + b)] = peak / (mean + 1e-20f) + 1e-6f;
    }

    std::array<float, 2 * numBands> logs;
    tq::simd::kernels().log (logArgs.data(), logs.data(), 2 * numBands);
    constexpr float log10e = 0.434294481903251828f;
    for (int b = 0; b < numBands; ++b)
    {
        // The kernel returns natural logarithms, so log10e converts them before the factor 10
        // makes decibels. A level of -80 dB becomes feature 0, and 0 dB becomes 2.
        const float level = 10.0f * log10e * logs[(size_t) b];
        bandLevel[(size_t) b] = level;
        features[(size_t) b] = (level + 80.0f) / 40.0f;
        features[(size_t) (numBands + b)] = log10e * logs[(size_t) (numBands + b)];
    }

    // Autocorrelation of the low band: the transform of the (symmetric) power
    // spectrum below about 4 kHz.
    std::fill (fftIn.begin(), fftIn.end(), 0.0f);
    for (int k = 0; k < autocorrelationBins; ++k)
        fftIn[(size_t) k] = power[(size_t) k];
    // Mirroring the bins makes the input even, so its transform is real and the real part alone
    // holds the autocorrelation. Bin 0 has no mirror partner, hence the start at 1.
    for (int k = 1; k < autocorrelationBins; ++k)
        fftIn[(size_t) (frameSize - k)] = fftIn[(size_t) k];

    fft.forward (fftIn.data(), fftOut.data());

    // Lag 0 is the total power of the kept bins, so dividing by it makes the pitch features
    // independent of loudness. The offset turns silence into 0 instead of 0 / 0.
    const float r0 = fftOut[0].real() + 1e-20f;
    const auto& e = pitchLagEdges();
    for (int j = 0; j < numPitchBands; ++j)
    {
        const long lo = std::lround (e[(size_t) j]);
        // Every band gets at least one lag, even where two edges round to the same integer. The
        // first band runs from 40 to about 42.27, so it searches lags 40 and 41.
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

    // Slots fill from index 0 upwards, so until a ring is full its first n + 1 slots are the valid
    // ones. The second frame averages two levels, not two levels and two cleared slots.
    const int levelCount = std::min (n + 1, levelFrames);
    const int floorCount = std::min (n + 1, floorFrames);
    // This points into the history itself, so writing the averages below also stores them. The
    // current frame is thus part of its own minimum.
    float* averages = floorHistory.data() + (n % floorFrames) * numBands;

    for (int b = 0; b < numBands; ++b)
    {
        float sum = 0.0f;
        for (int s = 0; s < levelCount; ++s)
            sum += levelHistory[(size_t) (s * numBands + b)];
        averages[b] = sum / (float) levelCount;
    }

    // Slot by slot, so the minimum runs across the bands in vector registers.
    std::array<float, numBands> floorLevel;
    std::copy (averages, averages + numBands, floorLevel.begin());
    float* __restrict lowest = floorLevel.data();
    for (int s = 0; s < floorCount; ++s)
    {
        const float* __restrict slot = floorHistory.data() + s * numBands;
        for (int b = 0; b < numBands; ++b)
            lowest[b] = slot[b] < lowest[b] ? slot[b] : lowest[b];
    }

    for (int b = 0; b < numBands; ++b)
    {
        // A band at -50 dB over a floor of -65 dB is 15 dB above it and gives 0.5. From 60 dB
        // upwards the feature stays at 2.
        const float above = averages[b] - floorLevel[(size_t) b];
        features[(size_t) (176 + b)] = above < 0.0f ? 0.0f : std::min (above, 60.0f) / 30.0f;
    }

    // frameCount only matters modulo 140 (and 4) once it passed 140; fold it
    // back long before it could overflow.
    frameCount = n + 1;
    // At 1,400,000,000 the count drops to 140. The amount removed is a multiple of both 140 and 4,
    // so the next slots stay the same, and with 140 frames counted both rings still read as full.
    if (frameCount >= floorFrames * 10000000)
        frameCount -= floorFrames * 9999999;
}

// The plain and wide versions call one shared body, so a change to the calculation belongs in the
// body and reaches both.
void Tessal::analysePlain (const float* samples512) noexcept
{
    analyseBody (samples512);
}
TQ_WIDE_COPY void Tessal::analyseWide (const float* samples512) noexcept
{
    analyseBody (samples512);
}
void Tessal::extractFeaturesPlain() noexcept
{
    extractFeaturesBody();
}
TQ_WIDE_COPY void Tessal::extractFeaturesWide() noexcept
{
    extractFeaturesBody();
}

void Tessal::analyse (const float* samples512) noexcept
{
    // The choice is made on every call, so it follows wideLoops() if its answer changes between
    // frames.
    if (tq::simd::wideLoops())
        analyseWide (samples512);
    else
        analysePlain (samples512);
}

void Tessal::extractFeatures() noexcept
{
    if (tq::simd::wideLoops())
        extractFeaturesWide();
    else
        extractFeaturesPlain();
}

void Tessal::runNetwork() noexcept
{
    Tessal* self[] { this };
    runNetworks (self, 1);
}

// Compares the addresses in the two sets, which is enough to show that both networks read the same
// arrays.
bool Tessal::sharesWeights (const Tessal& other) const noexcept
{
    return std::memcmp (&weights, &other.weights, sizeof (weights)) == 0;
}

// Takes one or two networks whose features are already computed. Weights come from nets[0] alone,
// so a pair must have passed sharesWeights() first.
void Tessal::runNetworks (Tessal* const* nets, int count) noexcept
{
    const auto& k = tq::simd::kernels();
    const TessalWeightSet& w = nets[0]->weights;     // biases and the voice head
    const TessalPackedWeights& m = *nets[0]->packed; // the matrices

    // One layer for every network: two networks with the same weights read
    // the matrix once for both.
    auto layer = [&] (const float* matrix, const float* bias, int rows, int cols, auto input, auto output) {
        if (count == 2)
            k.affinePair (matrix, bias, input (*nets[0]), input (*nets[1]), rows, cols, output (*nets[0]),
                          output (*nets[1]));
        else
            k.affine (matrix, bias, input (*nets[0]), rows, cols, output (*nets[0]));
    };

    // Input layer.
    layer (
        m.inW, w.inB, inputSize, numFeatures, [] (Tessal& t) { return t.features.data(); },
        [] (Tessal& t) { return t.x1h1.data(); });
    for (int n = 0; n < count; ++n)
        k.tanh (nets[n]->x1h1.data(), inputSize);

    // First GRU on x1.
    layer (
        m.g1Wih, w.g1Bih, 3 * hidden1, inputSize, [] (Tessal& t) { return t.x1h1.data(); },
        [] (Tessal& t) { return t.gi1.data(); });
    layer (
        m.g1Whh, w.g1Bhh, 3 * hidden1, hidden1, [] (Tessal& t) { return t.h1.data(); },
        [] (Tessal& t) { return t.gh1.data(); });
    for (int n = 0; n < count; ++n)
    {
        Tessal& t = *nets[n];
        // The new h1 is written behind x1, which forms the input of the second GRU without a copy.
        // t.h1 keeps the old state until the update is finished, as gruUpdate() needs both.
        gruUpdate (k, t.gi1.data(), t.gh1.data(), t.h1.data(), hidden1, t.x1h1.data() + inputSize);
    }

    // Second GRU on [x1, h1new].
    layer (
        m.g2Wih, w.g2Bih, 3 * hidden2, inputSize + hidden1, [] (Tessal& t) { return t.x1h1.data(); },
        [] (Tessal& t) { return t.gi2.data(); });
    layer (
        m.g2Whh, w.g2Bhh, 3 * hidden2, hidden2, [] (Tessal& t) { return t.h2.data(); },
        [] (Tessal& t) { return t.gh2.data(); });
    for (int n = 0; n < count; ++n)
    {
        Tessal& t = *nets[n];
        gruUpdate (k, t.gi2.data(), t.gh2.data(), t.h2.data(), hidden2, t.h2h1.data());

        // The new states are committed only now, after both GRUs have read the old ones. h1 also
        // goes behind h2 to complete the input of the gain head.
        const float* h1New = t.x1h1.data() + inputSize;
        std::copy (h1New, h1New + hidden1, t.h1.begin());
        std::copy (t.h2h1.begin(), t.h2h1.begin() + hidden2, t.h2.begin());
        std::copy (h1New, h1New + hidden1, t.h2h1.begin() + hidden2);
    }

    // Heads: gains from [h2new, h1new], voice activity from h2new.
    layer (
        m.gainW, w.gainB, numBands, hidden2 + hidden1, [] (Tessal& t) { return t.h2h1.data(); },
        [] (Tessal& t) { return t.gains.data(); });
    for (int n = 0; n < count; ++n)
    {
        Tessal& t = *nets[n];
        k.sigmoid (t.gains.data(), numBands);
        // Reads only the first hidden2 entries of h2h1, the new h2. hidden2 must be a multiple of
        // 8 for dot().
        t.vad = sigmoid (vadBias + dot (w.vadW, t.h2h1.data(), hidden2));
    }
}

//==============================================================================
TessalDetector::TessalDetector()
{
    reset (48000.0);
}

void TessalDetector::reset (double sampleRate)
{
    net.reset();
    feeder.reset (sampleRate, Tessal::hopSize);
    history.reset();
    frameAnalysed = false;
    frame48k.fill (0.0f);
}

void TessalDetector::feed (const float* samples256) noexcept
{
    TessalDetector* self[] { this };
    const float* input[] { samples256 };
    feedChannels (self, input, 1);
}

// Detectors are taken in pairs, so five would run as 2, 2 and 1. Each input must hold 256 samples.
void TessalDetector::feedChannels (TessalDetector* const* detectors, const float* const* samples256, int count) noexcept
{
    for (int first = 0; first < count; first += 2)
    {
        const int group = std::min (count - first, 2);
        TessalDetector* const* d = detectors + first;

        for (int s = 0; s < 256; ++s)
        {
            // Samples that complete no frame go in together; the one that
            // completes a frame goes through push, sample by sample as before.
            int quiet = 256 - s;
            // The channel nearest its next frame limits the run for both. If it has room for 100
            // samples at s = 0, samples 0 to 99 are appended and sample 100 goes through push().
            for (int c = 0; c < group; ++c)
                quiet = std::min (quiet, d[c]->feeder.roomBeforeFrame());
            if (quiet > 0)
            {
                for (int c = 0; c < group; ++c)
                    d[c]->feeder.append (samples256[first + c] + s, quiet);
                // One less than quiet, because the loop adds the last step itself.
                s += quiet - 1;
                continue;
            }

            Tessal* ready[2] {};
            int numReady = 0;
            for (int c = 0; c < group; ++c)
                if (d[c]->push (samples256[first + c][s]))
                    ready[numReady++] = &d[c]->net;

            // Channels prepared alike reach their frames on the same sample.
            if (numReady == 2 && ready[0]->sharesWeights (*ready[1]))
                Tessal::runNetworks (ready, 2);
            else
                for (int n = 0; n < numReady; ++n)
                    Tessal::runNetworks (ready + n, 1);

            // Storing has to wait until the networks have run, since net.gains and net.vad hold
            // the previous frame's values before that.
            for (int c = 0; c < group; ++c)
                if (d[c]->frameAnalysed)
                    d[c]->storeFrame();
        }
    }
}

// On a completed hop this computes the features but leaves the network to the caller. The flag
// tells feedChannels() which detectors have a result to store.
bool TessalDetector::push (float sample) noexcept
{
    frameAnalysed = feeder.push (sample, frame48k.data());
    if (frameAnalysed)
        net.computeFeatures (frame48k.data());
    return frameAnalysed;
}

void TessalDetector::storeFrame() noexcept
{
    std::copy (net.gains.begin(), net.gains.end(), history.nextGains());
    history.record (net.vad);
    frameAnalysed = false;
}

} // namespace family

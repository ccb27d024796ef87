/*
 * Brings two detectors with different frequency resolutions to one gain per engine bin. prepare
 * does the frequency arithmetic once and leaves index and weight tables, so a hop only has to
 * interpolate, stretch the result with remapGain and smooth the voice probability. The tables
 * depend on the host rate, so prepare must run again when it changes; the constructor fills them
 * for 44.1 kHz. Both detector paths write the same detectorGain and vadSmoothed, so the smoothing
 * runs on across a switch of detector.
 */
#include "DetectorStage.h"
#include "RnnDetector.h"
#include "simd/SimdKernels.h"

namespace tq
{
namespace
{
// Detector gains of pureNoise or less mean noise, of pureNoise + speechSpan
// (0.8) or more speech.
constexpr float pureNoise = 0.1f;
constexpr float speechSpan = 0.7f;

// RNNoise's 481 bins are 50 Hz apart; its last bin sits at 24 kHz.
constexpr float rnnBinHz = 50.0f;

TQ_SHARED_BODY float remapGain (float gain) noexcept
{
    // A gain of 0.45 lands in the middle: 0.35 / 0.7 = 0.5.
    const float v = (gain - pureNoise) / speechSpan;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
} // namespace

DetectorStage::DetectorStage()
{
    prepare (44100.0);
}

void DetectorStage::prepare (double sampleRate)
{
    detectorGain.fill (1.0f);
    numTessalRuns = 0;

    for (int i = 0; i < SpectralGrid::bins; ++i)
    {
        const double hz = i * sampleRate / SpectralGrid::fftSize;

        const auto w = family::tessalBands::weightAt (hz / family::tessalBands::binHz);
        const bool same = w.band == w.neighbour;
        // A unity bin gets both factors 0 and the offset 1. A bin whose two bands are the same
        // takes that band whole. Otherwise t blends them: t = 0.25 gives 0.75 * low + 0.25 * high.
        tessalLow[(size_t) i] = w.unity ? 0.0 : (same ? 1.0 : 1.0 - w.t);
        tessalHigh[(size_t) i] = w.unity || same ? 0.0 : w.t;
        tessalOffset[(size_t) i] = w.unity ? 1.0 : 0.0;

        // Unity bins join runs by their band numbers too, and mapTessalBands loads those gains
        // even though their factors are 0, so the numbers must be valid indices.
        if (numTessalRuns > 0 && tessalRuns[(size_t) numTessalRuns - 1].band == w.band &&
            tessalRuns[(size_t) numTessalRuns - 1].neighbour == w.neighbour)
            tessalRuns[(size_t) numTessalRuns - 1].end = i + 1;
        else
            tessalRuns[(size_t) numTessalRuns++] = { i, i + 1, w.band, w.neighbour };

        const float q = (float) hz / rnnBinHz;

        // Interpolation also reads bin u + 1, so positions from the last bin upwards are marked -1
        // instead of reading past the end.
        if (q >= (float) (family::RnnDetector::numGains - 1))
        {
            rnnIndex[(size_t) i] = -1;
            rnnFrac[(size_t) i] = 0.0f;
        }
        else
        {
            // At 48 kHz, engine bin 100 lies at 2343.75 Hz, so q is 46.875: index 46, fraction
            // 0.875.
            const int u = (int) q;
            rnnIndex[(size_t) i] = u;
            rnnFrac[(size_t) i] = q - (float) u;
        }
    }
}

float DetectorStage::remap (float gain) noexcept
{
    return remapGain (gain);
}

void DetectorStage::smoothVad (float vad) noexcept
{
    // Each hop goes half the way to the new value. From 1.0, hops with voice activity 0 give 0.5,
    // then 0.25, which is below RNNoise's speech threshold of 0.35.
    vadSmoothed = 0.5f * vad + 0.5f * vadSmoothed;
}

TQ_SHARED_BODY void DetectorStage::mapTessalBands (const float* bandGains) noexcept
{
    for (int r = 0; r < numTessalRuns; ++r)
    {
        const auto& run = tessalRuns[(size_t) r];
        const double low = bandGains[run.band], high = bandGains[run.neighbour];
        for (int i = run.begin; i < run.end; ++i)
            detectorGain[(size_t) i] = remapGain (
                (float) (tessalOffset[(size_t) i] + tessalLow[(size_t) i] * low + tessalHigh[(size_t) i] * high));
    }
}

// This and the wide version compile one shared body, so a change to the mapping belongs in
// mapTessalBands and reaches both.
void DetectorStage::mapTessalBandsPlain (const float* bandGains) noexcept
{
    mapTessalBands (bandGains);
}
TQ_WIDE_COPY void DetectorStage::mapTessalBandsWide (const float* bandGains) noexcept
{
    mapTessalBands (bandGains);
}

void DetectorStage::processTessal (const float* bandGains, float vad) noexcept
{
    if (bandGains == nullptr)
    {
        // remap clamps about 1.29 back to 1, so each bin reads as pure speech while the voice
        // activity sinks towards 0.
        detectorGain.fill (remap (1.0f));
        smoothVad (0.0f);
        return;
    }

    if (simd::wideLoops())
        mapTessalBandsWide (bandGains);
    else
        mapTessalBandsPlain (bandGains);

    smoothVad (vad);
}

void DetectorStage::processRnnoise (const float* binGains, float vad) noexcept
{
    for (size_t i = 0; i < (size_t) SpectralGrid::bins; ++i)
    {
        const int u = rnnIndex[i];
        float gain = 1.0f;

        if (u >= 0)
        {
            const float f = rnnFrac[i];
            gain = f * binGains[u + 1] + (1.0f - f) * binGains[u];
        }

        // Bins marked -1 arrive with gain 1 and stay at 1 after the clamp, so they count as
        // speech.
        detectorGain[i] = remap (gain);
    }

    smoothVad (vad);
}

void DetectorStage::process (bool tessalSelected, const float* tessalBandGains, float tessalVad,
                             const family::RnnDetector& rnn) noexcept
{
    if (tessalSelected)
    {
        processTessal (tessalBandGains, tessalVad);
        return;
    }

    // RNNoise applies its gains to the previous frame's spectrum, so the
    // frame before the newest is the one aligned with the engine's frame.
    const int slot = family::RnnDetector::slotFor (rnn.getFramesProduced(), 1);
    processRnnoise (rnn.gains (slot), rnn.vad (slot));
}

} // namespace tq

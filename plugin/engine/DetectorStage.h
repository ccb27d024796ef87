#pragma once

#include "SpectralGrid.h"
#include "TessalBands.h"

#include <array>

namespace family
{
class RnnDetector;
}

namespace tq
{

/** Turns the selected detector's latest output into the engine's per-bin
    detector gain and smoothed voice activity, once per hop and channel.
    One instance per channel slot. */
class DetectorStage
{
public:
    static constexpr int numTessalBands = family::tessalBands::numBands;

    DetectorStage();

    /** Builds the per-bin reading tables for the host rate and sets every
        detector gain to 1.0. The voice-activity smoothing carries over. */
    void prepare (double sampleRate);

    /** One hop: picks the frame of the selected detector and updates
        detectorGain and vadSmoothed. Tessal reads its newest frame, given as
        64 band gains and a voice-activity probability (null band gains read
        as 1.0 with voice activity 0, the detector's initial history); RNNoise
        reads the frame before its newest from rnn's history. */
    void process (bool tessalSelected, const float* tessalBandGains, float tessalVad,
                  const family::RnnDetector& rnn) noexcept;

    /** The two paths of process() with the frame already picked. */
    void processTessal (const float* bandGains, float vad) noexcept;
    void processRnnoise (const float* binGains, float vad) noexcept;

    /** vadSmoothed above this counts as speech. */
    static constexpr float speechThreshold (bool tessalSelected) noexcept { return tessalSelected ? 0.9f : 0.35f; }

    /** The latest hop counts as speech for the selected detector. */
    bool hearsSpeech (bool tessalSelected) const noexcept { return vadSmoothed > speechThreshold (tessalSelected); }

    /** clamp((gain - 0.1) / 0.7, 0, 1): 0.1 or less is pure noise, 0.8 or more pure speech. */
    static float remap (float gain) noexcept;

    std::array<float, SpectralGrid::bins> detectorGain;
    float vadSmoothed = 1.0f;

private:
    void smoothVad (float vad) noexcept;

    // The per-bin Tessal mapping, built plain and for AVX2.
    void mapTessalBands (const float* bandGains) noexcept;
    void mapTessalBandsPlain (const float* bandGains) noexcept;
    void mapTessalBandsWide (const float* bandGains) noexcept;

    // Per bin: gain = gLow * g[band] + gHigh * g[neighbour] (both 0 and the
    // offset 1 beyond Tessal's range), flattened from family::tessalBands::weightAt
    // so the per-hop loop has no branches. Consecutive bins reading the same
    // two band gains form a run, so each pair is loaded once per hop.
    std::array<double, SpectralGrid::bins> tessalLow, tessalHigh, tessalOffset;
    struct BandRun
    {
        int begin, end, band, neighbour;
    };
    std::array<BandRun, SpectralGrid::bins> tessalRuns;
    int numTessalRuns = 0;
    std::array<int, SpectralGrid::bins> rnnIndex; // lower RNNoise bin, or -1 above 24 kHz
    std::array<float, SpectralGrid::bins> rnnFrac;
};

} // namespace tq

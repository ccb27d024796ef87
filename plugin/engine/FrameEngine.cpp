#include "FrameEngine.h"

#include "simd/SimdKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tq
{
EngineDisplay::EngineDisplay()
{
    for (auto& v : spectrum)
        v.store (DisplayFeed::floorDb);
    for (auto& v : noise)
        v.store (DisplayFeed::floorDb);
}

FrameEngine::FrameEngine (LearnFlags& flags) : noiseLearner (flags)
{
    window = makeSqrtHannWindow (SpectralGrid::fftSize);
    frame.assign (SpectralGrid::fftSize, 0.0f);
}

void FrameEngine::prepare (double sampleRate)
{
    rate = sampleRate;
    writePos = 0;
    hopPhase = 0;
    for (auto& ch : engineChannel)
        ch.prepare();
    for (size_t c = 0; c < (size_t) SpectralGrid::maxChannels; ++c)
    {
        tessalDetector[c].reset (sampleRate);
        rnnDetector[c].reset (sampleRate);
        detectorStage[c].prepare (sampleRate);
    }
    noisePicture.prepare (sampleRate);
    {
        const juce::SpinLock::ScopedLockType lock (profileLock);
        noiseLearner.prepare (sampleRate);
    }
    silenceHoldSamples = (int) (0.25 * sampleRate);
    gainLaw.prepare (sampleRate);
    voiceStage.prepare (sampleRate);
    displayFeed.prepare (sampleRate);
}

void FrameEngine::process (float* const* channels, int numChannels, int n, const FrameSettings& controls) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    numChannels = std::min (numChannels, SpectralGrid::maxChannels);
    if (numChannels <= 0)
        return;

    // The learned picture and the learning run are shared with the message
    // thread; when it holds them, this block neither takes up a new picture
    // nor gathers noise.
    const juce::SpinLock::ScopedTryLockType profile (profileLock);
    if (profile.isLocked())
        noiseLearner.handOver();

    HopSettings settings;
    settings.listen = controls.listen;
    settings.tessal = controls.tessal;
    settings.useLearned = controls.learnedMode && noiseLearner.haveLearned();
    settings.mayGather = profile.isLocked();
    settings.voicePercent = controls.voicePercent;
    gainLaw.setControls (controls.reduce, controls.threshold, controls.focus.data(), settings.useLearned);

    // Runs of samples up to the next hop (or the end of the rings) at a time;
    // only a run's last sample can complete a hop.
    float peak = 0.0f;
    for (int i = 0; i < n;)
    {
        const int toHop = std::max (SpectralGrid::hop - 1 - hopPhase, 0) + 1;
        const int m = std::min ({ n - i, toHop, ringMask + 1 - writePos });

        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = engineChannel[(size_t) c];
            float* data = channels[c] + i;
            float* in = ch.inputRing.data() + writePos;
            float* dry = ch.dryRing.data() + writePos;
            float* out = ch.outputRing.data() + writePos;
            for (int j = 0; j < m; ++j)
            {
                // Non-finite input would poison every recursive estimate for
                // good: the engine hears it as silence.
                const float raw = data[j];
                const float x = std::isfinite (raw) ? raw : 0.0f;
                in[j] = x;
                const float d = dry[j];
                dry[j] = x;
                const float y = out[j];
                out[j] = 0.0f;
                data[j] = settings.listen ? d - y : y;
                peak = std::max (peak, std::abs (x));
            }
            ch.noteInput (in, m);
        }

        writePos = (writePos + m) & ringMask;
        i += m;
        if (m == toHop)
        {
            hopPhase = 0;
            runHop (numChannels, settings);
        }
        else
        {
            hopPhase += m;
        }
    }

    bool silent = true;
    for (int c = 0; c < numChannels; ++c)
        silent = silent && engineChannel[(size_t) c].zeroRun >= silenceHoldSamples;
    display.inputSilent.store (silent);

    displayFeed.endOfBlock (n, peak, display.signalPresent, display.blockCounter);
}

void FrameEngine::runHop (int numChannels, const HopSettings& settings) noexcept
{
    feedDetectors (numChannels);
    for (int c = 0; c < numChannels; ++c)
        processChannelHop (c, settings);
    if (settings.mayGather)
        noiseLearner.endHop();
}

void FrameEngine::feedDetectors (int numChannels) noexcept
{
    // The newest 256 input samples of each channel, oldest first.
    family::TessalDetector* tessal[SpectralGrid::maxChannels] {};
    const float* samples[SpectralGrid::maxChannels] {};
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ring = engineChannel[(size_t) c].inputRing;
        auto& hop = hopSamples[(size_t) c];
        for (int k = 0; k < SpectralGrid::hop; ++k)
            hop[(size_t) k] = ring[(size_t) ((writePos - SpectralGrid::hop + k) & ringMask)];
        tessal[c] = &tessalDetector[(size_t) c];
        samples[c] = hop.data();
    }

    // Both channels' networks run together (their weights are read once).
    family::TessalDetector::feedChannels (tessal, samples, numChannels);
    for (int c = 0; c < numChannels; ++c)
        rnnDetector[(size_t) c].feed (samples[c], SpectralGrid::hop);
}

// The window, gain and overlap-add loops are built plain and for AVX2.
void FrameEngine::processChannelHop (int c, const HopSettings& settings) noexcept
{
    if (simd::wideLoops())
        processChannelHopWide (c, settings);
    else
        processChannelHopPlain (c, settings);
}

TQ_SHARED_BODY void FrameEngine::processChannelHopBody (int c, const HopSettings& settings) noexcept
{
    auto& ch = engineChannel[(size_t) c];
    const float* P = ch.power.data();

    // Analysis: the last 2048 input samples, oldest first (the ring from
    // writePos to its end, then from its start).
    const int older = SpectralGrid::fftSize - writePos;
    const float* ring = ch.inputRing.data();
    const float* w = window.data();
    float* x = frame.data();
    for (int k = 0; k < older; ++k)
        x[k] = ring[writePos + k] * w[k];
    for (int k = older; k < SpectralGrid::fftSize; ++k)
        x[k] = ring[k - older] * w[k];
    fft.forward (x, ch.spectrum.data());
    periodogram (ch.spectrum.data(), ch.power.data(), SpectralGrid::bins);

    auto& detector = detectorStage[(size_t) c];
    const auto& tessal = tessalDetector[(size_t) c];
    detector.process (settings.tessal, tessal.newestGains(), tessal.newestVad(), rnnDetector[(size_t) c]);

    // Frames holding digital silence leave the noise picture and learning alone,
    // as if those hops had not happened.
    if (! ch.frameHoldsSilence())
    {
        noisePicture.track (c, P, detector.detectorGain.data(), detector.hearsSpeech (settings.tessal));
        if (settings.mayGather)
            noiseLearner.gather (c, P);
    }

    const float* source = settings.useLearned ? noiseLearner.learnedProfile (c) : noisePicture.autoNoise (c);
    gainLaw.compute (c, P, source, detector.detectorGain.data(), noisePicture.hopsSinceStart (c));

    if (c == 0)
        displayFeed.publishBands (P, gainLaw.noisePicture (0), gainLaw.k1(), display.spectrum.data(),
                                  display.noise.data());

    voiceStage.process (c, gainLaw.gain (c), P, settings.voicePercent);

    // Synthesis: noise gain times the voice factor (left out while listening).
    const float* G = gainLaw.gain (c);
    const float* V = voiceStage.voiceFactor (c);
    for (int k = 0; k < SpectralGrid::bins; ++k)
        synthesisGain[(size_t) k] = settings.listen ? G[k] : G[k] * V[k];
    applyGain (ch.spectrum.data(), synthesisGain.data());
    fft.inverse (ch.spectrum.data(), x);

    // Overlap-add into the output ring, in the same two pieces.
    float* out = ch.outputRing.data();
    for (int k = 0; k < older; ++k)
        out[writePos + k] += x[k] * w[k] * olaScale;
    for (int k = older; k < SpectralGrid::fftSize; ++k)
        out[k - older] += x[k] * w[k] * olaScale;
}

void FrameEngine::processChannelHopPlain (int c, const HopSettings& settings) noexcept
{
    processChannelHopBody (c, settings);
}

TQ_WIDE_COPY void FrameEngine::processChannelHopWide (int c, const HopSettings& settings) noexcept
{
    processChannelHopBody (c, settings);
}
} // namespace tq

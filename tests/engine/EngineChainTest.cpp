#include "engine/GainLaw.h"
#include "engine/NoisePicture.h"
#include "engine/VoiceStage.h"
#include "SyntheticSpectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace tq;

// The stages wired in hop order on synthetic speech in noise: Auto picture ->
// gain law -> voice stage. Speech bursts (bins 20..60, 30 dB above the noise, on
// every other half second) must pass nearly untouched while the noise-only bins
// go down to about the Reduction floor.
TEST (EngineChain, AutoPictureRemovesNoiseAndKeepsSpeech)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        NoisePicture picture;
        GainLaw law;
        VoiceStage voice;
        picture.prepare (rate);
        law.prepare (rate);
        voice.prepare (rate);

        const std::array<float, 8> focus {};
        law.setControls (100.0f, 0.0f, focus.data(), false);

        SyntheticSpectra s;
        std::vector<float> P;
        std::vector<float> detector ((size_t) SpectralGrid::bins);
        const int burst = SyntheticSpectra::hopsFor (0.5, rate);
        const int hops = SyntheticSpectra::hopsFor (8.0, rate) / (2 * burst) * (2 * burst) + burst + burst / 2;

        for (int hop = 0; hop < hops; ++hop)
        {
            const bool speaking = hop > SyntheticSpectra::hopsFor (3.0, rate) && (hop / burst) % 2 == 1;
            s.noise (P, 1.0f);
            std::fill (detector.begin(), detector.end(), 0.0f);
            if (speaking)
                for (size_t k = 20; k <= 60; ++k)
                {
                    P[k] *= 1000.0f;
                    detector[k] = 1.0f;
                }

            picture.track (0, P.data(), detector.data(), speaking);
            law.compute (0, P.data(), picture.autoNoise (0), detector.data(), picture.hopsSinceStart (0));
            voice.process (0, law.gain (0), P.data(), 0.0f);
        }

        // The last hop lies in the middle of a burst.
        std::vector<float> speechDb, noiseDb;
        for (int k = 25; k <= 55; ++k)
            speechDb.push_back (20.0f * std::log10 (law.gain (0)[k]));
        for (int k = 100; k < 1000; ++k)
            noiseDb.push_back (20.0f * std::log10 (law.gain (0)[k]));
        std::sort (speechDb.begin(), speechDb.end());
        std::sort (noiseDb.begin(), noiseDb.end());

        EXPECT_GT (speechDb[speechDb.size() / 2], -1.0f);
        EXPECT_GT (speechDb.front(), -10.0f);
        EXPECT_LT (noiseDb[noiseDb.size() / 2], -25.0f);
        EXPECT_LT (noiseDb[noiseDb.size() * 9 / 10], -20.0f);
        EXPECT_EQ (voice.voiceFactor (0)[40], 1.0f);
    }
}

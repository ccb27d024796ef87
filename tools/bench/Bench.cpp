// Cost of TQ De-Noise on the audio thread, reported as real-time factor
// ("x_realtime": seconds of audio per second of CPU) and percent of one core,
// and as a ratio to RNNoise 0.2 alone on the same audio.
//   build/bin/tq-bench [--benchmark_filter=...]
#include "PluginProcessor.h"
#include "engine/GainLaw.h"
#include "engine/NoisePicture.h"
#include "engine/simd/RealFft.h"
#include "engine/RnnDetector.h"
#include "engine/simd/SimdKernels.h"
#include "engine/Tessal.h"
#include "engine/VoiceStage.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>
#include <rnnoise.h>

#include <cmath>
#include <ctime>
#include <random>

namespace
{
// One generated minute of noisy speech-like audio: voiced harmonic bursts with
// gliding pitch and syllable envelopes over pink-ish noise and a hum.
juce::AudioBuffer<float> noisySpeech (int channels, double rate, double seconds = 60.0)
{
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> b (channels, n);
    // The generator is shared by the channels but the voice phase restarts for each, so stereo has
    // identical voice over different noise.
    std::mt19937 rng (1);
    std::normal_distribution<float> g (0.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
    {
        float pinkState = 0.0f;
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            // One-pole low pass with its corner near 230 Hz at 48 kHz. The coefficients are fixed,
            // so the corner moves in proportion to the sample rate.
            pinkState = 0.97f * pinkState + 0.03f * g (rng);
            // The negative half of the 2.5 Hz sine is cut to zero, which gives 0.2 s of syllable
            // followed by 0.2 s of gap.
            const double syllable = std::max (0.0, std::sin (2 * juce::MathConstants<double>::pi * 2.5 * t));
            // Each 4 s cycle has 2.8 s of talking and then 1.2 s of background alone.
            const bool talking = std::fmod (t, 4.0) < 2.8;
            const double pitch = 140.0 + 30.0 * std::sin (2 * juce::MathConstants<double>::pi * 0.7 * t);
            // The phase is accumulated because the pitch glides between 110 and 170 Hz;
            // multiplying the current pitch by t would give wrong instantaneous frequencies. The
            // 20th harmonic reaches at most 3400 Hz.
            phase += 2 * juce::MathConstants<double>::pi * pitch / rate;
            double voice = 0.0;
            for (int h = 1; h <= 20; ++h)
                voice += std::sin (h * phase) / (1.0 + 0.3 * h);
            const float v = talking ? (float) (0.05 * syllable * voice) : 0.0f;
            b.setSample (
                c, i, v + 0.05f * pinkState + 0.003f * (float) std::sin (2 * juce::MathConstants<double>::pi * 50 * t));
        }
    }
    return b;
}

// Runs a case on the plain x86-64 kernels (and FFT passes) while it lives.
struct PlainKernels
{
    explicit PlainKernels (bool plain) noexcept { tq::simd::forceBaseline (plain); }
    // Passes false whatever the constructor was given, so guards don't nest: the end of an inner
    // one also ends the outer one's setting.
    ~PlainKernels() { tq::simd::forceBaseline (false); }
    // A copy would switch the setting back when it was destroyed, while the original was still in
    // use.
    PlainKernels (const PlainKernels&) = delete;
    PlainKernels& operator= (const PlainKernels&) = delete;
};

void reportRealtime (benchmark::State& state, double audioSecondsPerIteration)
{
    // kIsRate divides the total by the elapsed CPU time. With 10 s of audio per iteration, 5
    // iterations in 0.5 s of CPU give 50 / 0.5 = 100 times real time; the counter below then gives
    // 1 percent.
    state.counters["x_realtime"] = benchmark::Counter (audioSecondsPerIteration * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
    // Inverted rate: CPU seconds per (audio seconds / 100), i.e. percent of one core.
    state.counters["pct_core"] = benchmark::Counter (audioSecondsPerIteration * (double) state.iterations() / 100.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reads the calling thread's CPU clock, so time spent waiting or taken by other threads and
// processes isn't counted. Only differences between two readings are meaningful.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// CPU seconds RNNoise 0.2 alone takes per second of 48 kHz audio with this
// many channels (best of three passes over the audio).
double rnnoiseCostPerSecond (int channels)
{
    // Ten seconds at 48 kHz are 480000 samples, exactly 1000 frames of 480, so no tail is lost and
    // the division by 10.0 at the end is exact.
    const auto audio = noisySpeech (channels, 48000.0, 10.0);
    std::vector<DenoiseState*> states;
    // RNNoise handles one channel per state and keeps history in it, so every channel needs its
    // own. A null model selects the built-in one.
    for (int c = 0; c < channels; ++c)
        states.push_back (rnnoise_create (nullptr));
    float in[480], out[480];
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass)
    {
        const double start = threadCpuSeconds();
        for (int c = 0; c < channels; ++c)
            for (int i0 = 0; i0 + 480 <= audio.getNumSamples(); i0 += 480)
            {
                for (int i = 0; i < 480; ++i)
                    in[i] = audio.getSample (c, i0 + i) * 32768.0f;
                benchmark::DoNotOptimize (rnnoise_process_frame (states[(size_t) c], out, in));
            }
        // The shortest pass is the one least disturbed by cold caches and interruptions.
        best = std::min (best, threadCpuSeconds() - start);
    }
    for (auto* s : states)
        rnnoise_destroy (s);
    return best / 10.0;
}

// The complete processor, default settings (Tessal selected, both detectors
// running), on the fastest kernels the processor has (simd 1) or the plain
// x86-64 ones (simd 0). "vs_rnnoise" is its cost divided by RNNoise 0.2 alone
// on as many channels of 48 kHz audio, both timed in this run.
void processor (benchmark::State& state)
{
    // The indices follow the argument order of the registration below: channels, rate, block size,
    // kernel choice.
    const int channels = (int) state.range (0);
    const double rate = (double) state.range (1);
    const int block = (int) state.range (2);
    // Created before the processor, so construction, preparation and processing all run under the
    // same kernel choice.
    const PlainKernels plain (state.range (3) == 0);
    const auto audio = noisySpeech (channels, rate, 10.0);

    WendleAudioProcessor p;
    const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    double best = 1e30;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        for (int i0 = 0; i0 + block <= audio.getNumSamples(); i0 += block)
        {
            // processBlock overwrites its buffer, so fresh input is copied in for each block. That
            // copy is part of the measured time.
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, audio, c, i0, block);
            p.processBlock (buffer, midi);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        // The fastest iteration feeds vs_rnnoise, matching the best-of-three on the RNNoise side;
        // the real-time counters use the total time instead.
        best = std::min (best, threadCpuSeconds() - start);
    }
    // Only whole blocks are processed, so only they count: 480000 samples in blocks of 512 are 937
    // blocks, or 479744 samples, a little under 10 s.
    const double audioSeconds = (double) (audio.getNumSamples() / block * block) / rate;
    reportRealtime (state, audioSeconds);
    // Both sides are CPU seconds per second of audio, so differing lengths cancel out. The
    // reference is measured after the timed loop and stays out of this benchmark's own time.
    state.counters["vs_rnnoise"] = (best / audioSeconds) / rnnoiseCostPerSecond (channels);
}

// RNNoise 0.2 alone, per channel, on the same audio at 48 kHz.
void rnnoiseAlone (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const auto audio = noisySpeech (channels, 48000.0, 10.0);
    std::vector<DenoiseState*> states;
    for (int c = 0; c < channels; ++c)
        states.push_back (rnnoise_create (nullptr));
    float in[480], out[480];
    for (auto _ : state)
        for (int c = 0; c < channels; ++c)
            for (int start = 0; start + 480 <= audio.getNumSamples(); start += 480)
            {
                for (int i = 0; i < 480; ++i)
                    in[i] = audio.getSample (c, start + i) * 32768.0f;
                benchmark::DoNotOptimize (rnnoise_process_frame (states[(size_t) c], out, in));
            }
    for (auto* s : states)
        rnnoise_destroy (s);
    // The audio length isn't multiplied by the channel count, so the stereo figure is the cost of
    // both channels together.
    reportRealtime (state, (double) (audio.getNumSamples() / 480 * 480) / 48000.0);
}

//==============================================================================
// Per-stage costs, per engine hop of one channel at 48 kHz (187.5 hops per second).
constexpr double hopSeconds = 256.0 / 48000.0;

// The per-hop pair with juce::dsp::FFT (JUCE's portable FFT on Linux), which
// the engine used before tq::RealFft; kept for comparison.
void stageFftsJuce (benchmark::State& state)
{
    // The argument is the order, not the size: 2^11 = 2048 points.
    juce::dsp::FFT fft (11);
    std::vector<std::complex<float>> a (2048, { 0.1f, 0.0f }), b (2048);
    for (auto _ : state)
    {
        fft.perform (a.data(), b.data(), false);
        // JUCE scales its inverse by 1/N, so each round trip brings a back to about its starting
        // values and the data doesn't grow over many iterations.
        fft.perform (b.data(), a.data(), true);
        benchmark::DoNotOptimize (a.data());
    }
    reportRealtime (state, hopSeconds);
}

// One 2048-point transform each way, alone, for comparing FFT implementations:
// juce::dsp::FFT on a complex buffer with zero imaginary parts, and tq::RealFft
// on its AVX2/FMA passes where the processor has them (simd 1) or its plain
// four-lane ones (simd 0).
std::vector<float> fftInput()
{
    // A slow sine plus a small ramp that repeats every 7 samples. It uses no random source, so all
    // the transform benchmarks get the same data.
    std::vector<float> x (2048);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * (float) std::sin (0.01 * (double) i) + 0.01f * (float) (i % 7);
    return x;
}

void fftJuceForward (benchmark::State& state)
{
    juce::dsp::FFT fft (11);
    const auto x = fftInput();
    std::vector<std::complex<float>> a (2048), b (2048);
    for (size_t i = 0; i < x.size(); ++i)
        a[i] = { x[i], 0.0f };
    for (auto _ : state)
    {
        fft.perform (a.data(), b.data(), false);
        benchmark::DoNotOptimize (b.data());
        // Together with DoNotOptimize on the pointer, this makes the compiler treat the output as
        // read, so the transform's stores can't be removed.
        benchmark::ClobberMemory();
    }
}

void fftJuceInverse (benchmark::State& state)
{
    juce::dsp::FFT fft (11);
    const auto x = fftInput();
    std::vector<std::complex<float>> a (2048), b (2048);
    // Here b only holds the time signal for the untimed forward transform below, which gives the
    // loop the spectrum of a real signal. The loop then reuses b as its output.
    for (size_t i = 0; i < x.size(); ++i)
        b[i] = { x[i], 0.0f };
    fft.perform (b.data(), a.data(), false);
    for (auto _ : state)
    {
        fft.perform (a.data(), b.data(), true);
        benchmark::DoNotOptimize (b.data());
        benchmark::ClobberMemory();
    }
}

void fftRealForward (benchmark::State& state)
{
    // Declared before the FFT, so the setup runs under the chosen kernels too and the guard is
    // released last.
    const PlainKernels plain (state.range (0) == 0);
    tq::RealFft fft (11);
    const auto x = fftInput();
    // A real signal of 2048 samples needs only 2048 / 2 + 1 = 1025 bins, from DC to Nyquist.
    std::vector<std::complex<float>> X (1025);
    for (auto _ : state)
    {
        fft.forward (x.data(), X.data());
        benchmark::DoNotOptimize (X.data());
        benchmark::ClobberMemory();
    }
}

void fftRealInverse (benchmark::State& state)
{
    const PlainKernels plain (state.range (0) == 0);
    tq::RealFft fft (11);
    auto x = fftInput();
    std::vector<std::complex<float>> X (1025);
    // One untimed forward transform supplies the spectrum, so the loop measures the inverse alone.
    fft.forward (x.data(), X.data());
    for (auto _ : state)
    {
        fft.inverse (X.data(), x.data());
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
    }
}

// The engine's per-hop pair: one forward and one inverse 2048-point transform.
void stageFfts (benchmark::State& state)
{
    const PlainKernels plain (state.range (0) == 0);
    tq::RealFft fft (11);
    auto x = fftInput();
    std::vector<std::complex<float>> X (1025);
    for (auto _ : state)
    {
        fft.forward (x.data(), X.data());
        // The result goes back into x, so each iteration transforms the output of the one before.
        fft.inverse (X.data(), x.data());
        benchmark::DoNotOptimize (x.data());
    }
    reportRealtime (state, hopSeconds);
}

void stageTessalFeatures (benchmark::State& state)
{
    family::Tessal net;
    const auto audio = noisySpeech (1, 48000.0, 2.0);
    int pos = 0;
    for (auto _ : state)
    {
        net.computeFeatures (audio.getReadPointer (0) + pos);
        // The modulus keeps pos + 512 inside the buffer. With 96000 samples pos wraps at 95488:
        // 95232 + 512 = 95744 becomes 256, so the next lap reads at shifted positions.
        pos = (pos + 512) % (audio.getNumSamples() - 512);
    }
    reportRealtime (state, 512.0 / 48000.0);
}

// One network (mono) or two sharing their weights (stereo); the figure is per channel.
void stageTessalNetwork (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    family::Tessal a, b;
    const auto audio = noisySpeech (1, 48000.0, 1.0);
    // Features are computed once, from different stretches of audio, so the two networks get
    // different inputs and the loop times only the network runs.
    a.computeFeatures (audio.getReadPointer (0) + 10000);
    b.computeFeatures (audio.getReadPointer (0) + 20000);
    family::Tessal* nets[] { &a, &b };
    for (auto _ : state)
        family::Tessal::runNetworks (nets, channels);
    // One run covers 512 samples for each channel, so multiplying by channels gives the
    // per-channel figure: about 10.7 ms of audio for mono and 21.3 ms for stereo.
    reportRealtime (state, channels * 512.0 / 48000.0);
}

void stageRnnoise (benchmark::State& state)
{
    family::RnnDetector rnn;
    rnn.reset (48000.0);
    const auto audio = noisySpeech (1, 48000.0, 2.0);
    int pos = 0;
    for (auto _ : state)
    {
        rnn.feed (audio.getReadPointer (0) + pos, 256);
        // Wraps early enough that the next 256 samples still lie inside the buffer.
        pos = (pos + 256) % (audio.getNumSamples() - 256);
    }
    reportRealtime (state, hopSeconds);
}

std::vector<float> somePower (unsigned seed)
{
    std::mt19937 rng (seed);
    std::exponential_distribution<float> e (1.0f);
    std::vector<float> p (1025);
    // The power in a bin of Gaussian noise is exponentially distributed, so these values vary like
    // a real noise spectrum, here with a mean of 1000.
    for (auto& v : p)
        v = 1000.0f * e (rng);
    return p;
}

void stageNoisePicture (benchmark::State& state)
{
    tq::NoisePicture picture;
    picture.prepare (48000.0);
    const auto P = somePower (1);
    std::vector<float> detector (1025, 0.5f);
    for (auto _ : state)
    {
        // Every hop gets the same spectrum and a constant detector value of 0.5, so the cost is
        // measured on unchanging input.
        picture.track (0, P.data(), detector.data(), false);
        benchmark::DoNotOptimize (picture.autoNoise (0));
    }
    reportRealtime (state, hopSeconds);
}

void stageGainLaw (benchmark::State& state)
{
    tq::GainLaw law;
    law.prepare (48000.0);
    float focus[8] {};
    law.setControls (60.0f, 0.0f, focus, false);
    // Different seeds make the ratio of P to N vary from bin to bin; equal spectra would give the
    // law the same ratio everywhere.
    const auto P = somePower (2);
    const auto N = somePower (3);
    std::vector<float> detector (1025, 0.5f);
    std::uint64_t hops = 1000;
    for (auto _ : state)
    {
        // The hop number rises with each call, so no two iterations pass the same one.
        law.compute (0, P.data(), N.data(), detector.data(), hops++);
        benchmark::DoNotOptimize (law.gain (0));
    }
    reportRealtime (state, hopSeconds);
}

void stageVoice (benchmark::State& state)
{
    tq::VoiceStage voice;
    voice.prepare (48000.0);
    const auto P = somePower (4);
    std::vector<float> G (1025, 0.9f);
    for (auto _ : state)
    {
        // The benchmark argument goes in as the last parameter; registering 0 and 100 gives a
        // separate cost for each.
        voice.process (0, G.data(), P.data(), (float) state.range (0));
        benchmark::DoNotOptimize (voice.voiceFactor (0));
    }
    reportRealtime (state, hopSeconds);
}

void stageIo (benchmark::State& state)
{
    // Declared before io so that they outlive it, since attach receives their addresses.
    std::atomic<float> in { 0 }, trim { 0 }, match { 1 }, bypass { 0 }, listen { 0 };
    family::IoStage io;
    io.attach (&in, &trim, &match, &bypass, &listen);
    io.prepare (48000.0);
    auto audio = noisySpeech (2, 48000.0, 1.0);
    juce::AudioBuffer<float> block (2, 512);
    for (auto _ : state)
    {
        // The block is refilled for each iteration, so every call starts from the same input even
        // if process changes it in place. The two copies are part of the measured time.
        block.copyFrom (0, 0, audio, 0, 0, 512);
        block.copyFrom (1, 0, audio, 1, 0, 512);
        // The callable does nothing, so the figure is for the stage itself without any engine work
        // inside it.
        io.process (block, 2048, [] {});
    }
    reportRealtime (state, 512.0 / 48000.0);
}
} // namespace

// Each row follows the ArgNames order, which processor reads by index. The last row repeats the
// first with simd 0, so those two differ only in the kernels.
BENCHMARK (processor)
    ->ArgNames ({ "ch", "rate", "block", "simd" })
    ->Args ({ 2, 48000, 512, 1 })
    ->Args ({ 1, 48000, 512, 1 })
    ->Args ({ 2, 44100, 512, 1 })
    ->Args ({ 2, 96000, 512, 1 })
    ->Args ({ 2, 48000, 64, 1 })
    ->Args ({ 2, 48000, 2048, 1 })
    ->Args ({ 2, 48000, 512, 0 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK (rnnoiseAlone)->ArgNames ({ "ch" })->Arg (2)->Arg (1)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (stageFfts)->ArgNames ({ "simd" })->Arg (1)->Arg (0);
BENCHMARK (stageFftsJuce);
BENCHMARK (fftJuceForward);
BENCHMARK (fftJuceInverse);
BENCHMARK (fftRealForward)->ArgNames ({ "simd" })->Arg (1)->Arg (0);
BENCHMARK (fftRealInverse)->ArgNames ({ "simd" })->Arg (1)->Arg (0);
BENCHMARK (stageTessalFeatures);
// Only 1 and 2 are valid here, because the benchmark holds just two networks and passes this value
// as their count.
BENCHMARK (stageTessalNetwork)->ArgNames ({ "ch" })->Arg (1)->Arg (2);
BENCHMARK (stageRnnoise);
BENCHMARK (stageNoisePicture);
BENCHMARK (stageGainLaw);
BENCHMARK (stageVoice)->ArgNames ({ "voice" })->Arg (0)->Arg (100);
BENCHMARK (stageIo);

int main (int argc, char** argv)
{
    // JUCE must be initialised before a benchmark builds a processor and stay so until all have
    // finished, so this object spans the whole run.
    juce::ScopedJuceInitialiser_GUI juce;
    // Takes the library's own options, such as the filter, out of argv; this has to happen before
    // the benchmarks are run.
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

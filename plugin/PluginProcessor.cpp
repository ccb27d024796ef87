#include "PluginProcessor.h"
#include "XmlText.h"
#include "engine/simd/SimdKernels.h"

#include "PluginEditor.h"
#include "ScalingEditor.h"

#include <cmath>
#include <cstring>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

constexpr int stateMagic = 0x21324356; // "VC2!", the framework's binary XML container
constexpr int profileBytes = 2 * tq::SpectralGrid::bins * (int) sizeof (float);

// The longest piece of a host block the I/O stage's dry line can serve with the latency.
constexpr int maxPiece = family::IoStage::lineLength - tq::latencySamples;

std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const juce::String& name,
                                                           float start, float end, float defaultValue,
                                                           const juce::String& unit)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (start, end, 0.1f, 1.0f),
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (unit));
}

std::unique_ptr<juce::AudioParameterChoice> choiceParameter (const char* id, const juce::String& name,
                                                             const juce::StringArray& items, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, defaultIndex);
}

std::unique_ptr<juce::AudioParameterBool> boolParameter (const char* id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
}

// A saved picture's learning rate; anything but a plausible rate reads as unknown.
double learnedRateFrom (const juce::var& value)
{
    if (! value.isString() && ! value.isDouble() && ! value.isInt() && ! value.isInt64())
        return 0.0;
    const double rate = value.isString() ? value.toString().getDoubleValue() : (double) value;
    return std::isfinite (rate) && rate >= 1000.0 && rate <= 10.0e6 ? rate : 0.0;
}

bool isOn (const std::atomic<float>* value) noexcept
{
    return value != nullptr && value->load (std::memory_order_relaxed) > 0.5f;
}
} // namespace

//==============================================================================
WendleAudioProcessor::WendleAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "STATE", createLayout())
{
    theme.fallbackDark = ThemeState::storedDark();

    for (auto& v : displaySpectrum)
        v.store (-120.0f);
    for (auto& v : displayNoise)
        v.store (-120.0f);

    window = tq::makeSqrtHannWindow (tq::SpectralGrid::fftSize);
    frame.assign (tq::SpectralGrid::fftSize, 0.0f);

    reduceValue = parameters.getRawParameterValue ("reduce");
    modeValue = parameters.getRawParameterValue ("mode");
    thresholdValue = parameters.getRawParameterValue ("threshold");
    for (int i = 0; i < 8; ++i)
        focusValue[(size_t) i] = parameters.getRawParameterValue ("focus" + juce::String (i + 1));
    voiceValue = parameters.getRawParameterValue ("voice");
    listenValue = parameters.getRawParameterValue ("listen");
    engineValue = parameters.getRawParameterValue ("engine");
    io.attach (parameters.getRawParameterValue ("inGain"), parameters.getRawParameterValue ("trim"),
               parameters.getRawParameterValue ("gainMatch"), parameters.getRawParameterValue ("bypass"),
               listenValue);

    // Hosts read the latency before activating the plug-in; it never changes.
    setLatencySamples (tq::latencySamples);
    prepareEngine (sampleRate);
}

WendleAudioProcessor::~WendleAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout WendleAudioProcessor::createLayout()
{
    Layout layout;
    layout.add (floatParameter ("reduce", "Reduction", 0.0f, 100.0f, 60.0f, "%"));
    layout.add (choiceParameter ("mode", "Noise", { "Auto", "Learned" }, 0));
    layout.add (floatParameter ("threshold", "Threshold", -12.0f, 12.0f, 0.0f, "dB"));
    for (int n = 1; n <= 8; ++n)
    {
        const auto id = "focus" + juce::String (n);
        layout.add (floatParameter (id.toRawUTF8(), "Focus " + juce::String (n), -12.0f, 12.0f, 0.0f, "dB"));
    }
    layout.add (floatParameter ("voice", "Voice", 0.0f, 100.0f, 0.0f, "%"));
    layout.add (floatParameter ("trim", "Output", -12.0f, 12.0f, 0.0f, "dB"));
    layout.add (boolParameter ("listen", "Listen"));
    layout.add (choiceParameter ("engine", "Engine", { "RNNoise", "Tessal" }, 1));
    layout.add (floatParameter ("inGain", "Input Gain", -24.0f, 24.0f, 0.0f, "dB"));
    layout.add (boolParameter ("gainMatch", "Gain Match"));
    layout.add (boolParameter ("bypass", "Bypass"));
    return layout;
}

juce::AudioProcessorParameter* WendleAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

bool WendleAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == in;
}

juce::AudioProcessorEditor* WendleAudioProcessor::createEditor()
{
    return new family::ScalingEditor (*this, std::make_unique<WendleAudioProcessorEditor> (*this), "Wendle");
}

//==============================================================================
void WendleAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    io.prepare (newSampleRate);
    setLatencySamples (tq::latencySamples);
    prepareEngine (newSampleRate);
}

void WendleAudioProcessor::prepareEngine (double newSampleRate)
{
    sampleRate = newSampleRate;
    writePos = 0;
    hopPhase = 0;
    for (auto& ch : engineChannel)
        ch.prepare();
    for (int c = 0; c < tq::SpectralGrid::maxChannels; ++c)
    {
        tessalDetector[(size_t) c].reset (newSampleRate);
        rnnDetector[(size_t) c].reset (newSampleRate);
        detectorStage[(size_t) c].prepare (newSampleRate);
    }
    noisePicture.prepare (newSampleRate);
    {
        const juce::SpinLock::ScopedLockType lock (profileLock);
        learner.prepare (newSampleRate);
    }
    silenceHoldSamples = (int) (0.25 * newSampleRate);
    gainLaw.prepare (newSampleRate);
    voiceStage.prepare (newSampleRate);
    displayFeed.prepare (newSampleRate);
}

void WendleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numIn = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int n = buffer.getNumSamples();
    if (n == 0 || numIn == 0)
    {
        processMain (buffer, midi);
        return;
    }

    // A block longer than the dry line can serve is processed in aligned pieces.
    for (int start = 0; start < n; start += maxPiece)
    {
        const int len = std::min (maxPiece, n - start);
        if (start == 0 && len == n)
        {
            processPiece (buffer, midi, numIn);
            break;
        }
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        processPiece (piece, midi, numIn);
    }
}

void WendleAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numIn)
{
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(),
                                   std::min (numIn, buffer.getNumChannels()), buffer.getNumSamples());
    io.process (view, getLatencySamples(), [&] { processMain (buffer, midi); });
}

//==============================================================================
WendleAudioProcessor::BlockSettings WendleAudioProcessor::snapshotParameters() const noexcept
{
    BlockSettings s;
    s.listen = isOn (listenValue);
    s.tessal = isOn (engineValue);
    s.useLearned = isOn (modeValue) && learner.haveLearned();
    s.voicePercent = voiceValue->load (std::memory_order_relaxed);
    return s;
}

void WendleAudioProcessor::processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numIn = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int nCh = std::min (numIn, buffer.getNumChannels());
    if (nCh <= 0)
        return;
    const int numChannels = std::min (nCh, tq::SpectralGrid::maxChannels);

    // The learned picture and the learning run are shared with the message
    // thread; when it holds them, this block neither takes up a new picture
    // nor gathers noise.
    const juce::SpinLock::ScopedTryLockType profile (profileLock);
    if (profile.isLocked())
        learner.handOver();

    BlockSettings settings = snapshotParameters();
    settings.mayGather = profile.isLocked();
    std::array<float, 8> focus {};
    for (size_t i = 0; i < focus.size(); ++i)
        focus[i] = focusValue[i]->load (std::memory_order_relaxed);
    gainLaw.setControls (reduceValue->load (std::memory_order_relaxed),
                         thresholdValue->load (std::memory_order_relaxed), focus.data(), settings.useLearned);
    buffer.setNotClear();

    const int n = buffer.getNumSamples();
    float* channelData[tq::SpectralGrid::maxChannels] {};
    for (int c = 0; c < numChannels; ++c)
        channelData[c] = buffer.getWritePointer (c);

    // Runs of samples up to the next hop (or the end of the rings) at a time;
    // only a run's last sample can complete a hop.
    float peak = 0.0f;
    for (int i = 0; i < n;)
    {
        const int toHop = std::max (tq::SpectralGrid::hop - 1 - hopPhase, 0) + 1;
        const int m = std::min ({ n - i, toHop, tq::ringMask + 1 - writePos });

        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = engineChannel[(size_t) c];
            float* data = channelData[c] + i;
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

        writePos = (writePos + m) & tq::ringMask;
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
    inputSilent.store (silent);

    displayFeed.endOfBlock (n, peak, signalPresent, blockCounter);
}

void WendleAudioProcessor::runHop (int numChannels, const BlockSettings& settings) noexcept
{
    feedDetectors (numChannels);
    for (int c = 0; c < numChannels; ++c)
        processChannelHop (c, settings);
    if (settings.mayGather)
        learner.endHop();
}

void WendleAudioProcessor::feedDetectors (int numChannels) noexcept
{
    // The newest 256 input samples of each channel, oldest first.
    family::TessalDetector* tessal[tq::SpectralGrid::maxChannels] {};
    const float* samples[tq::SpectralGrid::maxChannels] {};
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ring = engineChannel[(size_t) c].inputRing;
        auto& hop = hopSamples[(size_t) c];
        for (int k = 0; k < tq::SpectralGrid::hop; ++k)
            hop[(size_t) k] = ring[(size_t) ((writePos - tq::SpectralGrid::hop + k) & tq::ringMask)];
        tessal[c] = &tessalDetector[(size_t) c];
        samples[c] = hop.data();
    }

    // Both channels' networks run together (their weights are read once).
    family::TessalDetector::feedChannels (tessal, samples, numChannels);
    for (int c = 0; c < numChannels; ++c)
        rnnDetector[(size_t) c].feed (samples[c], tq::SpectralGrid::hop);
}

// The window, gain and overlap-add loops are built plain and for AVX2.
void WendleAudioProcessor::processChannelHop (int c, const BlockSettings& settings) noexcept
{
    if (tq::simd::wideLoops())
        processChannelHopWide (c, settings);
    else
        processChannelHopPlain (c, settings);
}

TQ_SHARED_BODY void WendleAudioProcessor::processChannelHopBody (int c, const BlockSettings& settings) noexcept
{
    auto& ch = engineChannel[(size_t) c];
    const float* P = ch.power.data();

    // Analysis: the last 2048 input samples, oldest first (the ring from
    // writePos to its end, then from its start).
    const int older = tq::SpectralGrid::fftSize - writePos;
    const float* ring = ch.inputRing.data();
    const float* w = window.data();
    float* x = frame.data();
    for (int k = 0; k < older; ++k)
        x[k] = ring[writePos + k] * w[k];
    for (int k = older; k < tq::SpectralGrid::fftSize; ++k)
        x[k] = ring[k - older] * w[k];
    fft.forward (x, ch.spectrum.data());
    tq::periodogram (ch.spectrum.data(), ch.power.data(), tq::SpectralGrid::bins);

    auto& detector = detectorStage[(size_t) c];
    const auto& tessal = tessalDetector[(size_t) c];
    detector.process (settings.tessal, tessal.newestGains(), tessal.newestVad(), rnnDetector[(size_t) c]);

    // Frames holding digital silence leave the noise picture and learning alone,
    // as if those hops had not happened.
    if (! ch.frameHoldsSilence())
    {
        noisePicture.track (c, P, detector.detectorGain.data(), detector.hearsSpeech (settings.tessal));
        if (settings.mayGather)
            learner.gather (c, P);
    }

    const float* source = settings.useLearned ? learner.learnedProfile (c) : noisePicture.autoNoise (c);
    gainLaw.compute (c, P, source, detector.detectorGain.data(), noisePicture.hopsSinceStart (c));

    if (c == 0)
        displayFeed.publishBands (P, gainLaw.noisePicture (0), gainLaw.k1(), displaySpectrum.data(), displayNoise.data());

    voiceStage.process (c, gainLaw.gain (c), P, settings.voicePercent);

    // Synthesis: noise gain times the voice factor (left out while listening).
    const float* G = gainLaw.gain (c);
    const float* V = voiceStage.voiceFactor (c);
    for (int k = 0; k < tq::SpectralGrid::bins; ++k)
        synthesisGain[(size_t) k] = settings.listen ? G[k] : G[k] * V[k];
    tq::applyGain (ch.spectrum.data(), synthesisGain.data());
    fft.inverse (ch.spectrum.data(), x);

    // Overlap-add into the output ring, in the same two pieces.
    float* out = ch.outputRing.data();
    for (int k = 0; k < older; ++k)
        out[writePos + k] += x[k] * w[k] * tq::olaScale;
    for (int k = older; k < tq::SpectralGrid::fftSize; ++k)
        out[k - older] += x[k] * w[k] * tq::olaScale;
}

void WendleAudioProcessor::processChannelHopPlain (int c, const BlockSettings& settings) noexcept
{
    processChannelHopBody (c, settings);
}

TQ_WIDE_COPY void WendleAudioProcessor::processChannelHopWide (int c, const BlockSettings& settings) noexcept
{
    processChannelHopBody (c, settings);
}

//==============================================================================
void WendleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto copy = parameters.copyState();

    // Copy the learned picture under the lock, encode it outside.
    std::array<float, 2 * tq::SpectralGrid::bins> profile {};
    double learnedRate = 0.0;
    bool haveProfile = false;
    {
        const juce::SpinLock::ScopedLockType lock (profileLock);
        haveProfile = learner.copyForSave (profile.data(), profile.data() + tq::SpectralGrid::bins, learnedRate);
    }

    copy.removeProperty ("profile", nullptr);
    copy.removeProperty ("profileRate", nullptr);
    if (haveProfile)
    {
        copy.setProperty ("profile", juce::Base64::toBase64 (profile.data(), sizeof (profile)), nullptr);
        // The rate the picture was learned at, so that it is used by frequency
        // at any other rate. Pictures from older states have none.
        if (learnedRate > 0.0)
            copy.setProperty ("profileRate", learnedRate, nullptr);
    }

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void WendleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);
    std::int32_t magic = 0;
    std::int32_t length = 0; // the container's length field is signed and must be positive
    std::memcpy (&magic, bytes, 4);
    std::memcpy (&length, bytes + 4, 4);
    if (magic != stateMagic || length <= 0)
        return;

    const auto textLength = (size_t) std::min<std::uint64_t> (length, (std::uint64_t) sizeInBytes - 8);
    // Text the XML reader would run past the end of, or loop on, is ignored.
    const int validLength = family::wellFormedUtf8Length (reinterpret_cast<const unsigned char*> (bytes + 8), textLength);
    if (validLength <= 0 || ! family::markupSafeToParse (bytes + 8, validLength))
        return;
    auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (bytes + 8, validLength));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("STATE"))
        return;
    xml->setTagName ("STATE");

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    const auto profileText = tree.getProperty ("profile").toString();
    const double learnedRate = learnedRateFrom (tree.getProperty ("profileRate"));
    tree.removeProperty ("profile", nullptr);
    tree.removeProperty ("profileRate", nullptr);
    parameters.replaceState (tree);

    if (profileText.isEmpty())
        return;

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, profileText) || decoded.getDataSize() != (size_t) profileBytes)
        return;

    // A noise picture is a power per bin: anything not finite and non-negative
    // would reach the gains (one NaN silences the output), so such a picture
    // is left out like one of the wrong size.
    const auto* floats = static_cast<const float*> (decoded.getData());
    for (int i = 0; i < 2 * tq::SpectralGrid::bins; ++i)
        if (! std::isfinite (floats[i]) || floats[i] < 0.0f)
            return;

    const juce::SpinLock::ScopedLockType lock (profileLock);
    learner.storeFromState (floats, floats + tq::SpectralGrid::bins, learnedRate);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WendleAudioProcessor();
}

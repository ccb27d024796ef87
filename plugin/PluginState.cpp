#include "PluginState.h"
#include "XmlText.h"

#include <array>
#include <cmath>
#include <cstring>

namespace PluginState
{
namespace
{
constexpr int stateMagic = 0x21324356; // "VC2!", the framework's binary XML container
constexpr int profileBytes = 2 * tq::SpectralGrid::bins * (int) sizeof (float);

// A saved picture's learning rate; anything but a plausible rate reads as unknown.
double learnedRateFrom (const juce::var& value)
{
    if (! value.isString() && ! value.isDouble() && ! value.isInt() && ! value.isInt64())
        return 0.0;
    const double rate = value.isString() ? value.toString().getDoubleValue() : (double) value;
    return std::isfinite (rate) && rate >= 1000.0 && rate <= 10.0e6 ? rate : 0.0;
}
} // namespace

void save (juce::AudioProcessorValueTreeState& parameters, const tq::NoiseLearner& learner, juce::SpinLock& profileLock,
           juce::MemoryBlock& destData)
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
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void restore (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& parameters,
              tq::NoiseLearner& learner, juce::SpinLock& profileLock)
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

    const auto textLength = (size_t) std::min<std::uint64_t> ((std::uint64_t) length, (std::uint64_t) sizeInBytes - 8);
    // Text the XML reader would run past the end of, or loop on, is ignored.
    const int validLength = family::wellFormedUtf8Length (reinterpret_cast<const unsigned char*> (bytes + 8),
                                                          textLength);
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
} // namespace PluginState

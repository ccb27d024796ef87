// The Tessal network against the numpy reference (training/reference_net.py),
// and the embedded product weights against the committed weight file.

#include <gtest/gtest.h>

#include "engine/Tessal.h"
#include "data/TessalWeights.h"
#include "support/DataFiles.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using tq::test::readFloats;
using tq::test::repoPath;

// The test weight set of tests/data/make_tessal_reference.py, rebuilt exactly.
std::vector<float> makeTestWeights()
{
    std::vector<float> w ((size_t) family::tessal_weights::totalFloats);
    for (std::uint32_t i = 0; i < (std::uint32_t) w.size(); ++i)
    {
        // Each weight depends only on its index. The products must wrap modulo 2^32, which
        // unsigned arithmetic guarantees; a signed or wider type would give different weights.
        std::uint32_t x = i;
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        // Eleven bits of the hash become an integer from -1024 to 1023, and the power-of-two scale
        // keeps the result exact in float. Weights run from -0.125 to 1023/8192; index 0 hashes to
        // 0 and gives -0.125.
        w[i] = (float) ((int) ((x >> 9) & 2047u) - 1024) * (1.0f / 8192.0f);
    }
    return w;
}

// Slices one flat array into the weight set without copying. The set points into `flat`, so the
// vector must outlive it and must not be resized meanwhile.
family::TessalWeightSet viewOf (const std::vector<float>& flat)
{
    const float* p = flat.data();
    // Returns the current position, then moves past n floats. The order of the calls below is
    // therefore the layout: inB starts at 61440, g1Wih at 61696, and the last slice ends at
    // 892032.
    auto take = [&p] (size_t n) {
        const float* start = p;
        p += n;
        return start;
    };
    family::TessalWeightSet s {};
    s.inW = take (256 * 240);
    s.inB = take (256);
    s.g1Wih = take (768 * 256);
    s.g1Whh = take (768 * 256);
    s.g1Bih = take (768);
    s.g1Bhh = take (768);
    s.g2Wih = take (576 * 512);
    s.g2Whh = take (576 * 192);
    s.g2Bih = take (576);
    s.g2Bhh = take (576);
    s.gainW = take (64 * 448);
    s.gainB = take (64);
    s.vadW = take (192);
    return s;
}

constexpr int referenceFrames = 240;

class TessalNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reference = readFloats (repoPath ("tests/data/tessal_reference.bin"));
        // A fatal failure here keeps the test body from running, so the row pointers below never
        // reach past the data. The expected size is 240 * 305 = 73200 floats.
        ASSERT_EQ (reference.size(), (size_t) referenceFrames * (240 + 65))
            << "tests/data/tessal_reference.bin missing or of the wrong size";
    }

    const float* featuresOf (int frame) const { return reference.data() + (size_t) frame * 240; }
    // The feature rows of all frames come first, then the output rows of 64 gains and one vad.
    // Frame 1 starts at 57600 + 65 = 57665.
    const float* expectedOf (int frame) const
    {
        return reference.data() + (size_t) referenceFrames * 240 + (size_t) frame * 65;
    }

    // Runs the network over all reference frames and returns the largest
    // deviation from the expected gains and vad.
    float maxDeviation (family::Tessal& net) const
    {
        float worst = 0.0f;
        for (int f = 0; f < referenceFrames; ++f)
        {
            // Writing the features directly bypasses computeFeatures, so a deviation comes from
            // the network alone.
            std::copy (featuresOf (f), featuresOf (f) + 240, net.features.begin());
            // The recurrent state carries over from frame to frame and this helper does not reset
            // it, so the result depends on what the net ran before.
            net.runNetwork();
            const float* expected = expectedOf (f);
            for (int k = 0; k < 64; ++k)
                worst = std::max (worst, std::abs (net.gains[(size_t) k] - expected[k]));
            worst = std::max (worst, std::abs (net.vad - expected[64]));
        }
        return worst;
    }

    std::vector<float> reference;
    std::vector<float> testWeights = makeTestWeights();
};

TEST_F (TessalNetwork, MatchesReferenceOverManyFrames)
{
    family::Tessal net (viewOf (testWeights));

    for (int f = 0; f < referenceFrames; ++f)
    {
        std::copy (featuresOf (f), featuresOf (f) + 240, net.features.begin());
        net.runNetwork();

        const float* expected = expectedOf (f);
        // Stops at the first frame that deviates, since an error in the carried state would also
        // spoil later frames.
        for (int k = 0; k < 64; ++k)
            ASSERT_NEAR (net.gains[(size_t) k], expected[k], 1e-5f) << "frame " << f << ", band " << k;
        ASSERT_NEAR (net.vad, expected[64], 1e-5f) << "frame " << f;
    }
}

TEST_F (TessalNetwork, ResetClearsTheRecurrentState)
{
    family::Tessal net (viewOf (testWeights));
    EXPECT_LE (maxDeviation (net), 1e-5f);

    // A second pass without reset starts from the carried state and differs;
    // after reset it reproduces the reference again.
    EXPECT_GT (maxDeviation (net), 1e-3f);
    net.reset();
    EXPECT_LE (maxDeviation (net), 1e-5f);

    for (float g : net.h1)
        ASSERT_TRUE (std::isfinite (g));
}

TEST_F (TessalNetwork, InitialOutputsBeforeAnyFrame)
{
    family::Tessal net (viewOf (testWeights));
    for (float g : net.gains)
        EXPECT_EQ (g, 1.0f);
    EXPECT_EQ (net.vad, 0.0f);

    // Run only to move the outputs and state off their initial values; otherwise the checks after
    // reset would pass even if reset did nothing.
    maxDeviation (net);
    net.reset();
    for (float g : net.gains)
        EXPECT_EQ (g, 1.0f);
    EXPECT_EQ (net.vad, 0.0f);
    for (float h : net.h2)
        EXPECT_EQ (h, 0.0f);
}

TEST (TessalWeights, EmbeddedArraysEqualTheWeightFile)
{
    const auto file = readFloats (repoPath ("plugin/data/tessal_weights.bin"));
    ASSERT_EQ (file.size(), (size_t) family::tessal_weights::totalFloats);

    const auto product = family::TessalWeightSet::product();
    // Must list the arrays in file order, because `pos` is just the running sum of these sizes.
    const std::vector<std::pair<const float*, size_t>> arrays {
        { product.inW, 256 * 240 }, { product.inB, 256 },   { product.g1Wih, 768 * 256 }, { product.g1Whh, 768 * 256 },
        { product.g1Bih, 768 },     { product.g1Bhh, 768 }, { product.g2Wih, 576 * 512 }, { product.g2Whh, 576 * 192 },
        { product.g2Bih, 576 },     { product.g2Bhh, 576 }, { product.gainW, 64 * 448 },  { product.gainB, 64 },
        { product.vadW, 192 }
    };

    size_t pos = 0;
    for (size_t a = 0; a < arrays.size(); ++a)
    {
        // Compares bytes, so even 0.0 against -0.0 would count as a difference.
        ASSERT_EQ (std::memcmp (arrays[a].first, file.data() + pos, arrays[a].second * sizeof (float)), 0)
            << "array " << a << " differs from the weight file";
        pos += arrays[a].second;
    }
    EXPECT_EQ (pos, file.size());

    // Row-major, one row per output: row 1 of inW starts at float 240.
    EXPECT_EQ (family::tessal_weights::inW[1][0], file[240]);
    // The last gainW value sits just before the 64 floats of gainB and 192 of vadW: 892032 - 257 =
    // 891775.
    EXPECT_EQ (family::tessal_weights::gainW[63][447], file[pos - 192 - 64 - 1]);
}

} // namespace

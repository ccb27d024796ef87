#include "RnnoiseAccess.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Facts about the RNNoise 0.2 archive this unit relies on (checked by the
// RnnDetector tests against the linked archive):
// - rnnoise_create(m) is malloc(rnnoise_get_size()) plus rnnoise_init(st, m),
//   and rnnoise_destroy(st) is free(st).
// - rnnoise_process_frame calls the network through the external symbol
//   compute_rnn, whose first argument is the model embedded at the start of
//   the state, i.e. the state's own address, and whose second argument points
//   inside the same state. Frames judged silent skip the call.
// - After the network the library raises each band gain to at least 0.6 times
//   the previous network frame's gain (memory starting at 0) and spreads the
//   32 band gains over 481 bins with its band edges eband20ms.

// Everything here stays inside the binary it is linked into (hidden), so that
// another plug-in carrying its own RNNoise in the same host process cannot
// capture these calls.
#define TQ_RNNOISE_LOCAL __attribute__ ((visibility ("hidden")))

extern "C"
{
    // The library's band edges in 50 Hz bins (34 values, 0 … 400).
    extern const int eband20ms[];

    void __real_compute_rnn (const void* model, void* rnnState, float* gains, float* vad, const float* features,
                             int arch);
    float __real_rnnoise_process_frame (DenoiseState* st, float* out, const float* in);
    void __real_rnnoise_destroy (DenoiseState* st);
}

namespace
{
constexpr int numBands = 32;
constexpr int numBins = RNNOISE_LAST_GAINS_SIZE;
constexpr int firstUnusedBin = 400; // bins from here up are left at 0 by the library
constexpr float releaseFactor = 0.6f;
constexpr std::uint32_t extensionTag = 0x52474c47u;

// Our part of the state's allocation, placed right behind the library's state.
struct Extension
{
    std::uint32_t tag;
    int inFrame;                   // rnnoise_process_frame is running on this state
    int networkRan;                // the network ran during the current frame
    float releaseMemory[numBands]; // band gains after the floor, last network frame
    float lastGains[numBins];      // per-bin gains applied by the last frame
};

std::size_t libraryStateBytes()
{
    const auto size = (std::size_t) rnnoise_get_size();
    return (size + alignof (std::max_align_t) - 1) & ~(alignof (std::max_align_t) - 1);
}

Extension* extensionOf (const void* st)
{
    return reinterpret_cast<Extension*> (static_cast<char*> (const_cast<void*> (st)) + libraryStateBytes());
}

void fillUnity (float* gains)
{
    for (int i = 0; i < numBins; ++i)
        gains[i] = 1.0f;
}

// The library's band interpolation: bins below the second edge take band 0,
// band i's edge starts a linear ramp from band i-1 to band i, bins from the
// 33rd edge up to 400 take band 31, the rest stay 0.
void spreadBands (const float* band, float* bins)
{
    for (int i = 0; i < numBins; ++i)
        bins[i] = 0.0f;

    for (int i = 1; i < numBands; ++i)
    {
        const int start = eband20ms[i];
        const int size = eband20ms[i + 1] - start;

        for (int j = 0; j < size; ++j)
        {
            const float frac = (float) j / (float) size;
            bins[start + j] = (1.0f - frac) * band[i - 1] + frac * band[i];
        }
    }

    for (int k = 0; k < eband20ms[1]; ++k)
        bins[k] = band[0];

    for (int k = eband20ms[numBands]; k < firstUnusedBin; ++k)
        bins[k] = band[numBands - 1];
}
} // namespace

extern "C"
{
    TQ_RNNOISE_LOCAL DenoiseState* __wrap_rnnoise_create (RNNModel* model)
    {
        auto* st = static_cast<DenoiseState*> (std::malloc (libraryStateBytes() + sizeof (Extension)));

        if (st == nullptr)
            return nullptr;

        if (rnnoise_init (st, model) != 0)
        {
            std::free (st);
            return nullptr;
        }

        auto* ext = extensionOf (st);
        ext->tag = extensionTag;
        ext->inFrame = 0;
        ext->networkRan = 0;

        for (auto& g : ext->releaseMemory)
            g = 0.0f;

        fillUnity (ext->lastGains);
        return st;
    }

    TQ_RNNOISE_LOCAL void __wrap_rnnoise_destroy (DenoiseState* st)
    {
        if (st == nullptr)
            return;

        extensionOf (st)->tag = 0;

        // The library's destroy is free(st), and our part shares that block.
        // Calling through __real_ also makes a link without the wrapping fail.
        __real_rnnoise_destroy (st);
    }

    TQ_RNNOISE_LOCAL float __wrap_rnnoise_process_frame (DenoiseState* st, float* out, const float* in)
    {
        auto* ext = extensionOf (st);
        ext->inFrame = 1;
        ext->networkRan = 0;

        const float vad = __real_rnnoise_process_frame (st, out, in);

        ext->inFrame = 0;

        if (ext->networkRan == 0)
            fillUnity (ext->lastGains);

        return vad;
    }

    TQ_RNNOISE_LOCAL void __wrap_compute_rnn (const void* model, void* rnnState, float* gains, float* vad,
                                              const float* features, int arch)
    {
        __real_compute_rnn (model, rnnState, gains, vad, features, arch);

        // The network state lies inside the state that starts at `model`; anything
        // else is a library layout this unit does not know, and is left alone.
        const auto offset = static_cast<const char*> (rnnState) - static_cast<const char*> (model);

        if (offset <= 0 || offset >= (std::ptrdiff_t) rnnoise_get_size())
            return;

        auto* ext = extensionOf (model);

        if (ext->tag != extensionTag || ext->inFrame == 0)
            return;

        ext->networkRan = 1;

        float band[numBands];

        for (int i = 0; i < numBands; ++i)
        {
            const float floor = releaseFactor * ext->releaseMemory[i];
            band[i] = floor < gains[i] ? gains[i] : floor;
            ext->releaseMemory[i] = band[i];
        }

        spreadBands (band, ext->lastGains);
    }

    TQ_RNNOISE_LOCAL int rnnoise_get_last_gains (DenoiseState* st, float* gains)
    {
        if (st == nullptr)
            return 0;

        const auto* ext = extensionOf (st);

        if (ext->tag != extensionTag)
            return 0;

        for (int i = 0; i < numBins; ++i)
            gains[i] = ext->lastGains[i];

        return numBins;
    }

} // extern "C"

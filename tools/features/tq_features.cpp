// tq-features: training data for the Tessal network, computed with the
// product's own feature code so training and plug-in always agree.
//
//   tq-features LIST
//
// Each line of LIST is "MIX CLEAN OUT" (whitespace-separated paths without
// spaces; empty lines and lines starting with '#' are skipped). MIX and CLEAN
// are raw mono little-endian float32 files at 48 kHz and of equal length: a
// noisy mixture and the clean speech in it, full scale +-1.0. OUT receives one
// record of 369 little-endian float32 per 512-sample network frame (frame f
// ends with sample 512 f + 511; a trailing partial frame is dropped):
//
//   [0, 240)    the network's features of MIX, exactly as the plug-in computes
//               them (2048-sample frames, hop 512, ring starting from silence)
//   [240, 304)  target band gains sqrt(clean band energy / mixture band
//               energy) over the same 64 bands of the same windowed frames,
//               clipped to [0, 1]
//   [304]       voice-activity label: 1 when the clean signal's RMS over the
//               frame's 512 new samples is above -50 dBFS and within 30 dB of
//               the loudest such frame of the same clean file, else 0
//   [305, 369)  band masks: 1 where the mixture band counts in the loss (mean
//               band power above 1e-9 of full scale per bin, that is above
//               -90 dB on the features' level scale), else 0
//
// Files are processed one after another; the exit status is non-zero if any
// line fails (the message names the line), and processing stops there.

#include "engine/Tessal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int hop = family::Tessal::hopSize;
constexpr int numBands = family::Tessal::numBands;
constexpr int numFeatures = family::Tessal::numFeatures;
constexpr int recordSize = numFeatures + numBands + 1 + numBands; // 369

constexpr double vadAbsoluteRms = 0.0031622776601683794; // -50 dBFS
constexpr double vadRelativeRms = 0.031622776601683794;  // -30 dB below the loudest frame
constexpr double maskLevel = 1e-9;                       // per-bin power, full scale = 1
constexpr double fullScalePower = 1048576.0;             // 2^20, as in the features

bool readFloatFile (const std::string& path, std::vector<float>& out, std::string& error)
{
    std::FILE* f = std::fopen (path.c_str(), "rb");
    if (f == nullptr)
    {
        error = "cannot open " + path;
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (size_t n; (n = std::fread (chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert (bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror (f) != 0;
    std::fclose (f);

    if (failed || bytes.size() % 4 != 0)
    {
        error = failed ? "cannot read " + path : path + " is not a whole number of float32 values";
        return false;
    }

    out.resize (bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const unsigned char* p = bytes.data() + 4 * i;
        const std::uint32_t bits = (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) |
            ((std::uint32_t) p[3] << 24);
        std::memcpy (&out[i], &bits, 4);
    }
    return true;
}

void appendLittleEndian (const float* values, int count, std::vector<unsigned char>& out)
{
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, values + i, 4);
        out.push_back ((unsigned char) (bits & 0xff));
        out.push_back ((unsigned char) ((bits >> 8) & 0xff));
        out.push_back ((unsigned char) ((bits >> 16) & 0xff));
        out.push_back ((unsigned char) (bits >> 24));
    }
}

double frameRms (const float* x)
{
    double sum = 0.0;
    for (int n = 0; n < hop; ++n)
        sum += (double) x[n] * (double) x[n];
    return std::sqrt (sum / hop);
}

// Computes the records of one mixture/clean pair into out.
void makeRecords (const std::vector<float>& mix, const std::vector<float>& clean, family::Tessal& mixNet,
                  family::Tessal& cleanNet, std::vector<unsigned char>& out)
{
    const size_t frames = mix.size() / hop;

    double loudest = 0.0;
    for (size_t f = 0; f < frames; ++f)
        loudest = std::max (loudest, frameRms (clean.data() + f * hop));
    const double vadThreshold = std::max (vadAbsoluteRms, loudest * vadRelativeRms);

    mixNet.reset();
    cleanNet.reset();
    out.clear();
    out.reserve (frames * recordSize * 4);

    float record[recordSize];
    for (size_t f = 0; f < frames; ++f)
    {
        mixNet.computeFeatures (mix.data() + f * hop);
        cleanNet.analyse (clean.data() + f * hop);

        std::copy (mixNet.features.begin(), mixNet.features.end(), record);

        for (int b = 0; b < numBands; ++b)
        {
            const int lo = family::tessalBandEdges[b], hi = family::tessalBandEdges[b + 1];
            double mixEnergy = 0.0, cleanEnergy = 0.0;
            for (int k = lo; k < hi; ++k)
            {
                mixEnergy += mixNet.power[(size_t) k];
                cleanEnergy += cleanNet.power[(size_t) k];
            }

            const bool counts = mixEnergy / (hi - lo) / fullScalePower > maskLevel;
            const double gain = mixEnergy > 0.0 ? std::sqrt (cleanEnergy / mixEnergy) : 0.0;
            record[numFeatures + b] = (float) std::clamp (gain, 0.0, 1.0);
            record[numFeatures + numBands + 1 + b] = counts ? 1.0f : 0.0f;
        }

        const double rms = frameRms (clean.data() + f * hop);
        record[numFeatures + numBands] = (rms > vadThreshold && rms > 0.0) ? 1.0f : 0.0f;

        appendLittleEndian (record, recordSize, out);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr,
                      "usage: %s LIST\n"
                      "  LIST lines: MIX CLEAN OUT (raw mono float32 LE at 48 kHz, equal length)\n"
                      "  OUT: per 512-sample frame %d float32: 240 features, 64 target gains,\n"
                      "       1 voice label, 64 band masks\n",
                      argv[0], recordSize);
        return 2;
    }

    std::ifstream list (argv[1]);
    if (! list)
    {
        std::fprintf (stderr, "cannot open %s\n", argv[1]);
        return 1;
    }

    auto mixNet = std::make_unique<family::Tessal>();
    auto cleanNet = std::make_unique<family::Tessal>();
    std::vector<float> mix, clean;
    std::vector<unsigned char> records;

    std::string line;
    int lineNumber = 0;
    size_t totalFrames = 0, files = 0;
    while (std::getline (list, line))
    {
        ++lineNumber;
        std::istringstream fields (line);
        std::string mixPath, cleanPath, outPath, extra;
        if (! (fields >> mixPath) || mixPath[0] == '#')
            continue;

        auto fail = [&] (const std::string& what) {
            std::fprintf (stderr, "%s:%d: %s\n", argv[1], lineNumber, what.c_str());
            return 1;
        };

        if (! (fields >> cleanPath >> outPath) || (fields >> extra))
            return fail ("expected three paths: MIX CLEAN OUT");

        std::string error;
        if (! readFloatFile (mixPath, mix, error) || ! readFloatFile (cleanPath, clean, error))
            return fail (error);
        if (mix.size() != clean.size())
            return fail (mixPath + " and " + cleanPath + " differ in length");

        makeRecords (mix, clean, *mixNet, *cleanNet, records);

        std::FILE* out = std::fopen (outPath.c_str(), "wb");
        if (out == nullptr)
            return fail ("cannot write " + outPath);
        const bool written = std::fwrite (records.data(), 1, records.size(), out) == records.size();
        if (std::fclose (out) != 0 || ! written)
            return fail ("cannot write " + outPath);

        totalFrames += records.size() / (recordSize * 4);
        ++files;
    }

    std::fprintf (stderr, "tq-features: %zu files, %zu frames\n", files, totalFrames);
    return 0;
}

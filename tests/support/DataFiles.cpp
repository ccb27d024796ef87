/*
 * Builds paths inside the source tree and moves float arrays to and from raw binary files,
 * assembling each value byte by byte so the file layout doesn't depend on the host's byte order.
 */
#include "DataFiles.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tq::test
{
std::string repoPath (const std::string& relative)
{
    return std::string (TQ_SOURCE_DIR) + "/" + relative;
}

std::vector<float> readFloats (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Integer division drops a trailing partial value: 10 bytes give 2 floats. A file that can't
    // be opened gives no bytes and so an empty vector.
    std::vector<float> values (bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (bytes.data() + 4 * i);
        const std::uint32_t bits = (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) |
            ((std::uint32_t) p[3] << 24);
        std::memcpy (&values[i], &bits, 4);
    }
    return values;
}

bool writeFloats (const std::string& path, const std::vector<float>& values)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    for (float v : values)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &v, 4);
        const unsigned char b[4] = { (unsigned char) bits, (unsigned char) (bits >> 8), (unsigned char) (bits >> 16),
                                     (unsigned char) (bits >> 24) };
        out.write (reinterpret_cast<const char*> (b), 4);
    }
    // A failed open or write leaves the stream in a failed state, so one test covers the whole
    // loop.
    return (bool) out;
}
} // namespace tq::test

#pragma once

#include <string>
#include <vector>

namespace tq::test
{
// A path inside the source tree.
std::string repoPath (const std::string& relative);

// Little-endian float32 files: the whole file as floats (empty when missing),
// and the writer that regenerates a reference file.
std::vector<float> readFloats (const std::string& path);
bool writeFloats (const std::string& path, const std::vector<float>& values);
} // namespace tq::test

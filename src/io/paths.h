#pragma once

#include <string>

namespace b1tob2 {

// The directory that holds the file `path` as texts show it ("." for a
// bare name; "/" for a file of the root). Paths are as the run shows
// them: '/' separates.
std::string directoryOf(const std::string& path);

}  // namespace b1tob2

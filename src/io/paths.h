#pragma once

#include <string>
#include <string_view>

namespace b1tob2 {

// The directory that holds the file `path` ("." for a bare name; "/" for
// a file of the root). Paths are as the run names them: '/' separates.
std::string directoryOf(const std::string& path);

// The path of the file `name` in the directory that holds `path`: `name`
// itself beside a bare name.
std::string pathBeside(const std::string& path, std::string_view name);

}  // namespace b1tob2

#pragma once

#include <string>
#include <string_view>

#include "io/platform.h"

namespace b1tob2 {

// The working directory's entry for the data file `name`: `name` itself
// when such an entry exists, else the one entry that equals it ignoring
// ASCII letter case. Empty when there is none, or several and no exact one.
std::string findDataFile(Platform& platform, std::string_view name);

// The path of the file `name` in the directory that holds `path`.
std::string pathBeside(const std::string& path, std::string_view name);

}  // namespace b1tob2

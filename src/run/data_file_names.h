#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "io/directory.h"
#include "io/platform.h"

namespace b1tob2 {

// `found` becomes the entry of the open `directory` for the data file `name`:
// `name` itself when such an entry exists, else the one entry that equals
// it ignoring ASCII letter case; empty when there is none, or several and
// no exact one. A look-up that fails for another reason than absence is
// an error.
IoError findDataFile(Platform& platform, OsHandle directory, std::string_view name, std::string& found);
// findDataFile in `directory`, which must succeed (reported at the
// caller's site): the entry found, empty for none.
std::string foundDataFile(Platform& platform, const Directory& directory, std::string_view name,
                          std::source_location caller = std::source_location::current());
// The working directory of `directories`, opened once, on first use (must
// succeed).
const Directory& workingDirectory(Platform& platform, OpenDirectories& directories);

}  // namespace b1tob2

#pragma once

#include <ostream>

#include "io/io_error.h"

namespace b1tob2 {

// Shows an IoError in a test's failure message by its number.
inline void PrintTo(IoError error, std::ostream* out) { *out << errorNumber(error); }

}  // namespace b1tob2

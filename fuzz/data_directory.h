#pragma once

#include <array>
#include <string>

#include "scenario.h"
#include "support/directory_tree.h"

namespace b1tob2::fuzz {

// A scenario laid out as directory entries: each data file under its names,
// in store/ behind a link where it is linked, with its mode and content,
// and whatever stands under its temporary name.
struct DataDirectory {
  test::Directory tree;
  // By RecordKind: the file a data file's name must lead the run to (its
  // content's path), empty where none (absent, or only two case variants).
  std::array<std::string, 4> dataFiles;
};

// The entries `scenario` asks for.
DataDirectory layOut(const Scenario& scenario);

}  // namespace b1tob2::fuzz

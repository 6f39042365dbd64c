#pragma once

#include <array>
#include <set>
#include <string>

#include "directory_tree.h"
#include "scenario.h"

// The data directory a scenario describes, and what an undisturbed run must
// make of it, worked out from the record shapes and the rules of the run
// alone (names, read-only files, converted data, trailing parts), without
// the tool's code.
namespace b1tob2::fuzz {

// Where one data file's parts are, as paths relative to the directory.
struct DataFilePlace {
  std::string name;           // the entry the run must take; empty: none
  std::string contentPath;    // where its bytes are: `name` or a link's target
  std::string temporaryPath;  // where the run makes its temporary file
};

// A scenario laid out as directory entries.
struct DataDirectory {
  Tree tree;
  std::array<DataFilePlace, 4> places;  // indexed by RecordKind
};

// The entries `scenario` asks for.
DataDirectory layOut(const Scenario& scenario);

// What an undisturbed run leaves and prints.
struct ExpectedRun {
  std::string console;
  Tree tree;
  std::set<std::string> converted;    // data files replaced by converted content
  std::set<std::string> temporaries;  // temporary files the run makes, and removes
};

// The outcome of an undisturbed run over `directory`, with the console in
// UTF-8 or code page 437.
ExpectedRun expectRun(const DataDirectory& directory, bool utf8);

}  // namespace b1tob2::fuzz

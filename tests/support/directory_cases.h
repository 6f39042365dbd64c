#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/directory_tree.h"

// The directories the end-to-end runs are held to the reference model on,
// and the check's prediction of a run: one table of each kind of case, and
// the helpers that build their files.
namespace b1tob2::test {

// `count` bytes of noise, the same for the same `seed`.
Bytes noise(std::size_t count, std::uint32_t seed);
// `a` followed by `b`.
Bytes concat(Bytes a, const Bytes& b);
// Beta 1 area and password files of `count` records, as the generator draws them.
Bytes areas(std::size_t count, std::uint32_t seed);
Bytes passes(std::size_t count, std::uint32_t seed);
// A whole Beta 1 data set as the generator draws it.
Directory dataSet(std::uint32_t seed, std::size_t areaCount, std::size_t passCount);
// `beta1` converted as the model converts it: well-formed Beta 2 records.
Bytes convertedAs(const std::string& name, const Bytes& beta1);
// `bytes` with byte `at` set to `value`.
Bytes patched(Bytes bytes, std::size_t at, std::uint8_t value);
// `name` with its ASCII capitals in lower case.
std::string lowerCase(std::string name);

// A stop a run foresees and makes before it changes anything: the exit
// status and the note on standard error ("NAME is not a regular file, ...",
// without "b1tob2: " and the line's end). Status 0: no stop.
struct ExpectedStop {
  int status = 0;
  std::string note;
};

// A directory to run over; `untouched` names the entries that must keep
// their input exactly, checked apart from the model. Beyond those, no
// temporary file may be left. Where `stop` is set, the model's outcome is
// not the run's: the run stops so and leaves every entry as it was.
struct DirectoryCase {
  std::string name;
  Directory input;
  std::vector<std::string> untouched = {};
  ExpectedStop stop = {};
};

inline void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

// One-record files shorter than a record, many-record files of no whole
// record or already converted.
std::vector<DirectoryCase> alreadyConvertedCases();
// Files of a Beta 2 length whose records don't all look converted.
std::vector<DirectoryCase> notQuiteConvertedCases();
// Trailing parts shorter than a record; one-record files longer than one.
std::vector<DirectoryCase> trailingBytesCases();
// Data file names in other letter cases.
std::vector<DirectoryCase> letterCaseCases();
// Read-only data files and permission bits to keep.
std::vector<DirectoryCase> permissionCases();
// Temporary files and backups left from earlier runs; anything but a
// regular file under one of their names stops a run that would use it.
std::vector<DirectoryCase> temporaryFileCases();
// Data files that are links.
std::vector<DirectoryCase> linkedDataFileCases();

}  // namespace b1tob2::test

#include "run/workspace.h"

namespace b1tob2 {
namespace {

// The run's table: each data file in the run's order, with its buffers
// cut in turn from `buffers`.
std::array<FileConversion, 4> tableOver(RecordBuffers& buffers) {
  std::uint8_t* next = buffers.bytes.data();
  const auto cut = [&next](const DataFile& file) {
    std::uint8_t* const beta1 = next;
    next += file.beta1.length + file.beta2.length;
    return FileConversion{file, {beta1, file.beta1.length}, {beta1 + file.beta1.length, file.beta2.length}};
  };
  return {cut(kDataFiles[0]), cut(kDataFiles[1]), cut(kDataFiles[2]), cut(kDataFiles[3])};
}

}  // namespace

Workspace::Workspace(Platform& host, bool keepOriginals)
    : platform(host),
      console(host),
      directories(host),
      transaction(host, console, directories, keepOriginals),
      table(tableOver(buffers)),
      planner(host, directories, table, keepOriginals) {}

}  // namespace b1tob2

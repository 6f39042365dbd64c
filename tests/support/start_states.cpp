#include "support/start_states.h"

#include <random>

#include "support/in_process_run.h"

namespace b1tob2::test {

Directory beta1DataSet() {
  std::mt19937 random(20261222);
  const auto randomFile = [&](std::size_t count) {
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return file(std::move(out));
  };
  return {{"ZAVBBS.DAT", randomFile(1110)},
          {"ZAVAREAS.DAT", randomFile(3 * 400 + 17)},
          {"ZAVCOMP.DAT", randomFile(900)},
          {"ZAVPASS.DAT", randomFile(4 * 229)}};
}

std::vector<std::pair<std::string, Directory>> sweepStartStates() {
  Directory ragged = beta1DataSet();
  ragged["ZAVAREAS.DAT"].bytes.resize(2 * 400 + 399);
  ragged["ZAVPASS.DAT"].bytes.resize(3 * 229 + 1);
  ragged["ZAVNODE.$$$"] = file(Bytes(500, 0x55));
  ragged["ZAVCOMP.DAT"].bytes.resize(899);
  Directory large = beta1DataSet();
  std::mt19937 random(7);
  const std::pair<const char*, std::size_t> sizes[] = {{"ZAVAREAS.DAT", 400 * 3300}, {"ZAVPASS.DAT", 229 * 5000}};
  for (const auto& [name, size] : sizes) {
    Bytes& bytes = large[name].bytes;
    bytes.resize(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  }
  Directory converted = runOn(beta1DataSet()).files;
  return {{"Beta 1 data", beta1DataSet()},
          {"ragged Beta 1 data", ragged},
          {"Beta 1 data of several blocks", large},
          {"converted data", converted}};
}

}  // namespace b1tob2::test

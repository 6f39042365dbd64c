#include "support/start_states.h"

#include <random>

namespace b1tob2::test {

Snapshot beta1DataSet() {
  std::mt19937 random(20261222);
  const auto bytes = [&](std::size_t count) {
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  };
  return {{"ZAVBBS.DAT", bytes(1110)},
          {"ZAVAREAS.DAT", bytes(3 * 400 + 17)},
          {"ZAVCOMP.DAT", bytes(900)},
          {"ZAVPASS.DAT", bytes(4 * 229)}};
}

std::vector<std::pair<std::string, Snapshot>> sweepStartStates() {
  Snapshot ragged = beta1DataSet();
  ragged["ZAVAREAS.DAT"].resize(2 * 400 + 399);
  ragged["ZAVPASS.DAT"].resize(3 * 229 + 1);
  ragged["ZAVNODE.$$$"] = Bytes(500, 0x55);
  ragged["ZAVCOMP.DAT"].resize(899);
  Snapshot large = beta1DataSet();
  std::mt19937 random(7);
  const std::pair<const char*, std::size_t> sizes[] = {{"ZAVAREAS.DAT", 400 * 3300},
                                                       {"ZAVPASS.DAT", 229 * 5000}};
  for (const auto& [name, size] : sizes) {
    Bytes& bytes = large[name];
    bytes.resize(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  }
  Snapshot converted = runOn(beta1DataSet()).files;
  return {{"Beta 1 data", beta1DataSet()},
          {"ragged Beta 1 data", ragged},
          {"Beta 1 data of several blocks", large},
          {"converted data", converted}};
}

}  // namespace b1tob2::test

#include "layouts/comp_record.h"

namespace b1tob2 {

void mapCompRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2) {
  applyFieldMap(kCompMap, beta1, beta2);
}

}  // namespace b1tob2

#include "layouts/bbs_record.h"

namespace b1tob2 {

void mapBbsRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2) {
  applyFieldMap(kBbsMap, beta1, beta2);
}

}  // namespace b1tob2

#include "layouts/area_record.h"

namespace b1tob2 {

void mapAreaRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2) {
  applyFieldMap(kAreaMap, beta1, beta2);
}

bool isAreaRecordBeta2(std::span<const std::uint8_t> record) {
  return isWellFormed(AreaRecordBeta2, record);
}

}  // namespace b1tob2

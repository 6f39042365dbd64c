#include "layouts/pass_record.h"

namespace b1tob2 {

void mapPassRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2) {
  applyFieldMap(kPassMap, beta1, beta2);
}

bool isPassRecordBeta2(std::span<const std::uint8_t> record) {
  return isWellFormed(PassRecordBeta2, record);
}

}  // namespace b1tob2

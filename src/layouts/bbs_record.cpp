#include "layouts/bbs_record.h"

namespace b1tob2 {
namespace {

constexpr auto kBbsMap = pairFields<BbsRecordBeta1, BbsRecordBeta2>();

}  // namespace

void mapBbsRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2) {
  applyFieldMap(kBbsMap, beta1, beta2);
}

}  // namespace b1tob2

#include "layouts/record_layout.h"

namespace b1tob2 {

void applyFieldMoves(std::span<const FieldMove> moves, std::span<const std::uint8_t> beta1,
                     std::span<std::uint8_t> beta2) {
  using enum FieldKind;
  const std::uint8_t* from = beta1.data();
  std::uint8_t* to = beta2.data();
  for (const FieldMove& move : moves) {
    assert(std::size_t{move.to} + move.width <= beta2.size());
    assert(move.kind == kReserved || std::size_t{move.from} + move.width <= beta1.size());
    switch (move.kind) {
      case kText: copyText(from + move.from, to + move.to, move.capacity); break;
      case kReserved: zeroFill(to + move.to, move.width); break;
      default: copyBlock(from + move.from, to + move.to, move.width); break;
    }
  }
}

}  // namespace b1tob2

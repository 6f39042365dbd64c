#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace b1tob2::test {

// How a step of the test harness ended: ok, or failed with a reason. A
// step that returns one must be checked (ASSERT_OK / EXPECT_OK in a test,
// ok() elsewhere), so a failed step can't pass unseen.
class [[nodiscard]] Result {
 public:
  // The step worked.
  static Result success() { return Result(); }
  // The step failed for the reason `why` (never empty).
  static Result failure(std::string why) { return Result(std::move(why)); }

  bool ok() const { return !why_.has_value(); }
  // Why the step failed; empty when it worked.
  const std::string& what() const { return ok() ? kNone : *why_; }
  // Nothing when the step worked; else throws std::runtime_error with
  // what(): for helpers that return a value instead of a Result, where a
  // failure of the harness ends the test (or the fuzz input) at once.
  void orThrow() const {
    if (!ok()) throw std::runtime_error(*why_);
  }

 private:
  Result() = default;
  explicit Result(std::string why) : why_(std::move(why)) {
    if (why_->empty()) why_ = "failed (no reason given)";
  }

  inline static const std::string kNone;
  std::optional<std::string> why_;
};

}  // namespace b1tob2::test

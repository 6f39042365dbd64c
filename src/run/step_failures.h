#pragma once

#include <source_location>
#include <string_view>

#include "io/io_error.h"
#include "io/platform.h"
#include "io/record_file.h"
#include "run/runtime_stop.h"

#if B1TOB2_PASS_AHEAD
#include <stop_token>
#include <utility>
#endif

namespace b1tob2 {

// How the steps of a conversion meet a failure of the host: on the main
// thread the run stops at once (RuntimeStop); on a thread that may not end
// the run, the first failure is kept, to be raised at the file's turn, and
// the steps end.
class StepFailures {
 public:
  // Stops the run at the first failure.
  explicit StepFailures(Platform& platform) : platform_(platform) {}
#if B1TOB2_PASS_AHEAD
  // Keeps the first failure in `kept`; halted() once `stop` asks for it.
  StepFailures(Platform& platform, KeptStop& kept, std::stop_token stop)
      : platform_(platform), kept_(&kept), stop_(std::move(stop)) {}
#endif

  // Whether `error` of `operation` on `file`, naming `other` besides where
  // given (mustSucceed's parts), is kOk; else stops the run, or keeps the
  // failure (the first one only) and gives false.
  bool succeeded(IoError error, const RecordFile& file, const char* operation,
                 std::source_location location = std::source_location::current()) {
    return succeeded(error, file, operation, {}, location);
  }
  bool succeeded(IoError error, const RecordFile& file, const char* operation, std::string_view other,
                 std::source_location location = std::source_location::current()) {
#if B1TOB2_PASS_AHEAD
    if (error != kOk && kept_ != nullptr) {
      return keep(error, {file.entryName(), operation, other, &file.directory()}, location);
    }
#endif
    mustSucceed(platform_, error, file, operation, other, location);
    return true;
  }
  // Whether the steps are to end now: a failure was kept, or the run is
  // stopping elsewhere.
  bool halted() const {
#if B1TOB2_PASS_AHEAD
    return (kept_ != nullptr && kept_->error != kOk) || stop_.stop_requested();
#else
    return false;
#endif
  }

 private:
#if B1TOB2_PASS_AHEAD
  // Keeps the failure `error`, unless one is kept already; gives false.
  bool keep(IoError error, const Subject& subject, const std::source_location& location);
#endif

  Platform& platform_;
#if B1TOB2_PASS_AHEAD
  KeptStop* kept_ = nullptr;
  std::stop_token stop_;
#endif
};

}  // namespace b1tob2

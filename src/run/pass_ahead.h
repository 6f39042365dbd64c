#pragma once

#if B1TOB2_PASS_AHEAD

#include <array>
#include <cstdint>
#include <thread>

#include "run/data_files.h"
#include "run/planner.h"
#include "run/runtime_stop.h"
#include "run/stop_registry.h"
#include "run/transaction.h"

namespace b1tob2 {

// ZAVPASS.DAT's conversion on a second thread: its replacement (the data
// file and temporary file the transaction holds), record buffers of its
// own, and what the conversion met. The thread only converts and makes the
// temporary file durable; whatever prints or decides is the main thread's,
// at the file's turn. A stop halts it first (StopRegistry::halting).
struct PassAhead final : StopWorker {
  explicit PassAhead(Replacement& replaced) : replacement(replaced) {}

  void halt() noexcept override {
    worker.request_stop();
    if (worker.joinable()) worker.join();
  }

  Replacement& replacement;
  std::array<std::uint8_t, kPassRecordBeta1.length> beta1{};
  std::array<std::uint8_t, kPassRecordBeta2.length> beta2{};
  FileConversion entry{kDataFiles[3], beta1, beta2};  // ZAVPASS.DAT with these buffers
  KeptStop kept;                                      // the conversion's first failure
  bool trailing = false;
  std::jthread worker;  // last: it ends before anything it uses goes
};

}  // namespace b1tob2

#endif

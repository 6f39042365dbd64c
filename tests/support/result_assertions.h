#pragma once

#include <gtest/gtest.h>

#include "support/result.h"

// ASSERT_OK(step) / EXPECT_OK(step): the harness step `step` (a Result)
// worked; when it didn't, the failure shows the step and its what(). More
// may be streamed in, as with any GoogleTest assertion.
#define ASSERT_OK(step) ASSERT_PRED_FORMAT1(::b1tob2::test::isOk, step)
#define EXPECT_OK(step) EXPECT_PRED_FORMAT1(::b1tob2::test::isOk, step)

namespace b1tob2::test {

// The predicate of ASSERT_OK and EXPECT_OK.
inline testing::AssertionResult isOk(const char* step, const Result& result) {
  if (result.ok()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << step << " failed: " << result.what();
}

}  // namespace b1tob2::test

// br_test.h: what every unit test includes. Engine output reaches standard
// output through the console; capture it with testing::internal::CaptureStdout.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "brcommon.h"

#include <unistd.h>

// Frees the zones the test program made at its start while they are still
// empty; fixtures call it before Com_Init, which makes its own.
void BrTest_ReleaseStartZones(void);

// Expects `statement` to end the process through a fatal error (exit status
// 3) whose printed text matches `regex`. The engine prints on standard
// output; the death test reads standard error, so the child joins them.
#define BR_EXPECT_FATAL(statement, regex) \
  EXPECT_EXIT(                            \
      {                                   \
        dup2(2, 1);                       \
        statement;                        \
      },                                  \
      testing::ExitedWithCode(3), regex)

// br_test.h: what every unit test includes. Engine output reaches standard
// output through the console; capture it with testing::internal::CaptureStdout.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "brcommon.h"

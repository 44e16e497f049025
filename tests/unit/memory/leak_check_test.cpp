// The sanitized runs report leaks: a child that leaks on purpose and exits
// is caught by LeakSanitizer under the options it inherits from the run
// (tools/run-tests.sh: leak detection on, tests/lsan.supp as the list of
// what may stay), so that a run with the check off, or a suppression broad
// enough to cover the project's own code, fails here. Only the sanitizer
// build has a leak check to test.
#include "br_test.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#ifdef __SANITIZE_ADDRESS__

namespace {

void *volatile sink;

// Leaks one block of 1234 bytes: the only pointer to it is dropped.
__attribute__((noinline)) void LeakOnPurpose() {
  void *p = malloc(1234);
  memset(p, 1, 1234);
  sink = p;
  sink = nullptr;
}

bool ExitedWithAFailure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(LeakCheck, ALeakInTheProjectsOwnCodeIsReported) {
  EXPECT_EXIT(
      {
        LeakOnPurpose();
        exit(0);
      },
      ExitedWithAFailure, "LeakSanitizer: detected memory leaks.*1234 byte\\(s\\).*LeakOnPurpose");
}

}  // namespace

#endif

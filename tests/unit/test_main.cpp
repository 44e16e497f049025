// test_main.cpp: the entry of every unit-test program. Makes the two zones
// first, as start-up does, so that any engine code under test can allocate,
// and points the console's text at standard output, where tests capture it;
// the main zone is made without registering its setting, so that tests of
// the variables start from an empty list.
#include "br_test.h"
#include "sys/con_local.h"

// For fixtures that start the engine through Com_Init, which makes both
// zones itself: the zones made here go first, so that neither is made twice
// and left behind. Zones already holding blocks stay (freeing them would
// leave their users dangling).
void BrTest_ReleaseStartZones(void) {
  if (smallzone && smallzone->used == 0) {
    free(smallzone);
    smallzone = nullptr;
  }
  if (mainzone && mainzone->used == 0) {
    free(mainzone);
    mainzone = nullptr;
  }
}

static void BringUpZones(void) {
  Com_InitSmallZoneMemory();
  const int size = MIN_ZONE_MEGS * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)size, 1);
  if (!mainzone) {
    fprintf(stderr, "test_main: no memory for the main zone\n");
    exit(1);
  }
  Z_ClearZone(mainzone, size);
}

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BringUpZones();
  CON_SetOutput(STDOUT_FILENO);  // engine output is read from standard output
  return RUN_ALL_TESTS();
}

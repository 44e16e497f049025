/*
 * Checks that MSG_Init takes the message's capacity from the size passed.
 */
#include "br_test.h"
TEST(Probe, Link) { msg_t m; byte b[64]; MSG_Init(&m, b, sizeof b); EXPECT_EQ(m.maxsize, 64); }

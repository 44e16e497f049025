// test_queue.cpp: the two event rings and their overflow rules, dispatch by
// type, packets with the drop simulation, and the loopback order.
#include "events_fixture.h"

// The queued length is size() + 1 because it counts the terminating zero. The word "line " comes
// first in each payload, yet the buffer texts the tests expect, such as "first\n", do not contain
// it.
static void QueueLine(const std::string &text) {
  std::string line = "line " + text;
  Com_QueueEvent(0, SE_CONSOLE, 0, 0, (int)line.size() + 1, ZoneText(line));
}

// The range is half open: Lines(1, 4) gives "1\n2\n3\n".
static std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i < to; i++) s += std::to_string(i) + "\n";
  return s;
}

// ---- the rings

TEST_F(EventsTest, AFullSystemQueueLosesOnlyItsOldestEventAndFreesItsPayload) {
  // Taken before anything is queued, so the balance at the end covers the payload lost to the
  // overflow as well as the dispatched ones.
  int before = mainzone->used;
  testing::internal::CaptureStdout();
  // Filling the ring to its exact capacity must print nothing; the warning belongs to the next
  // event.
  for (int i = 0; i < MAX_QUEUED_EVENTS; i++) QueueLine(std::to_string(i));
  std::string quiet = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  QueueLine(std::to_string(MAX_QUEUED_EVENTS));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(out, "Com_QueueEvent: overflow\n");
  // Event 0 made room for event MAX_QUEUED_EVENTS, so the remaining numbers run from 1 up to and
  // including that one.
  EXPECT_EQ(BufferAfterLoop(), Lines(1, MAX_QUEUED_EVENTS + 1));
  EXPECT_EQ(mainzone->used, before);  // every dispatched payload freed
}

TEST_F(EventsTest, AFullPushedQueueWarnsOnceAndLosesTheOldest) {
  const int extra = 44;
  int before = mainzone->used;
  // These 200 events leave the system queue at the clock call below, so the two batches meet in
  // the pushed queue.
  for (int i = 0; i < 200; i++) QueueLine(std::to_string(i));
  Com_Milliseconds();  // moves them to the pushed queue
  // This batch is MAX_QUEUED_EVENTS - 156 events, which still fits the system queue. The overflow
  // therefore happens when they are moved, not when they are queued.
  for (int i = 200; i < MAX_QUEUED_EVENTS + extra; i++) QueueLine(std::to_string(i));
  testing::internal::CaptureStdout();
  Com_Milliseconds();
  std::string out = testing::internal::GetCapturedStdout();
  // 200 + (MAX_QUEUED_EVENTS - 156) is 44 more than the ring holds. Events 0 to 43 are lost, but
  // the warning is printed a single time.
  EXPECT_EQ(out, "WARNING: Com_PushEvent overflow\n");
  EXPECT_EQ(BufferAfterLoop(), Lines(extra, MAX_QUEUED_EVENTS + extra));
  EXPECT_EQ(mainzone->used, before);
}

TEST_F(EventsTest, PushedEventsRunBeforeNewerSystemEvents) {
  QueueLine("first");
  QueueLine("second");
  // Asking for the time moves the first two lines to the pushed queue, which leaves "third" alone
  // in the system queue. The loop has to empty the pushed queue first to keep the typing order.
  Com_Milliseconds();
  QueueLine("third");
  EXPECT_EQ(BufferAfterLoop(), "first\nsecond\nthird\n");
}

TEST_F(EventsTest, WithNothingPendingTheLoopAndTheClockAnswerTheTime) {
  int t0 = Sys_Milliseconds();
  int a = Com_EventLoop();
  int b = Com_Milliseconds();
  int t1 = Sys_Milliseconds();
  // The two outer clock readings bracket the answers, t0 <= a <= b <= t1, so the test needs no
  // exact time.
  EXPECT_GE(a, t0);
  EXPECT_LE(b, t1);
  EXPECT_LE(a, b);
  EXPECT_TRUE(Received().empty());
}

TEST_F(EventsTest, ConsoleLinesArePolledOnePerCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe's read end takes the place of standard input. The original descriptor can be closed
  // because the duplicate keeps the pipe open.
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  const char text[] = "line typed1\nline typed2\n";
  // The array's terminating zero is not written, hence sizeof(text) - 1.
  ASSERT_EQ(write(fds[1], text, sizeof(text) - 1), (ssize_t)(sizeof(text) - 1));
  CON_Init_tty();  // the console reads only once started
  close(fds[1]);
  // Both lines are already waiting in the pipe, yet one call answers just the first. An event
  // fetched directly has not been dispatched, so the test frees its payload itself.
  sysEvent_t ev = Com_GetSystemEvent();
  ASSERT_EQ(ev.evType, SE_CONSOLE);
  EXPECT_STREQ((const char *)ev.evPtr, "line typed1");
  EXPECT_EQ(ev.evPtrLength, (int)strlen("line typed1") + 1);
  Z_Free(ev.evPtr);
  EXPECT_EQ(BufferAfterLoop(), "typed2\n");
}

// ---- dispatch

TEST_F(EventsTest, EventsReachTheClientByType) {
  // One character of two UTF-8 bytes. Its event carries the text as payload with a length of 0,
  // and both bytes must reach the client together.
  char *text = ZoneText("\xc3\xa9");
  Com_QueueEvent(1000, SE_KEY, K_SHIFT, 1, 0, nullptr);
  Com_QueueEvent(1001, SE_KEY, K_SHIFT, 0, 0, nullptr);
  Com_QueueEvent(1002, SE_CHAR, SE_CHAR_TEXT_SIZE, 0, 0, text);
  Com_QueueEvent(1003, SE_MOUSE, -4, 7, 0, nullptr);
  Com_QueueEvent(1004, SE_JOYSTICK_AXIS, 2, -300, 0, nullptr);
  Com_EventLoop();
  std::vector<std::string> expected = {
      "key " + std::to_string(K_SHIFT) + " down @1000", "key " + std::to_string(K_SHIFT) + " up @1001",
      "char \xc3\xa9", "mouse -4 7 @1003", "axis 2 -300 @1004"};
  EXPECT_EQ(Received(), expected);
}

TEST_F(EventsTest, QueuedTimeZeroMeansNow) {
  int t0 = Sys_Milliseconds();
  Com_QueueEvent(0, SE_MOUSE, 1, 1, 0, nullptr);
  sysEvent_t ev = Com_GetSystemEvent();
  // The queued 0 must have been replaced by a clock reading between the two taken here.
  EXPECT_GE(ev.evTime, t0);
  EXPECT_LE(ev.evTime, Sys_Milliseconds());
}

TEST_F(EventsTest, AnUnknownEventTypeIsFatal) {
  // Both calls stand inside the check, but the expected text names the loop: a bad type is
  // detected at dispatch.
  BR_EXPECT_FATAL(
      {
        Com_QueueEvent(0, (sysEventType_t)7, 0, 0, 0, nullptr);
        Com_EventLoop();
      },
      "Com_EventLoop: bad event type 7");
}

// ---- packets

TEST_F(EventsTest, PacketsGoToTheServerWhileItRunsElseToARunningClient) {
  QueuePacket(27960, "hello");
  Com_EventLoop();
  Cvar_Set("cl_running", "0");  // a dedicated engine: nobody takes it
  int before = mainzone->used;
  QueuePacket(27961, "to no one");
  Com_EventLoop();
  // A packet that nobody takes must still have its payload freed.
  EXPECT_EQ(mainzone->used, before);
  // cl_running is still 0 here, so the server alone can take the next packet.
  Cvar_Set("sv_running", "1");
  QueuePacket(1234, "to server");
  Com_EventLoop();
  EXPECT_EQ(Received(), (std::vector<std::string>{"client type 4 port 27960 [hello]",
                                                  "server type 4 port 1234 [to server]"}));
}

TEST_F(EventsTest, DropSimulationDropsEveryPacketAtOneAndNoneAtZeroOrBelow) {
  struct {
    const char *value;
    size_t delivered;
  } cases[] = {{"1", 0}, {"0", 20}, {"-1", 20}};
  // The received list and the memory mark are renewed for each value, so one case cannot hide
  // another's result.
  for (const auto &c : cases) {
    Cvar_Set("com_dropsim", c.value);
    Received().clear();
    int before = mainzone->used;
    for (int i = 0; i < 20; i++) QueuePacket(i, "p");
    Com_EventLoop();
    EXPECT_EQ(Received().size(), c.delivered) << c.value;
    EXPECT_EQ(mainzone->used, before) << "dropped payloads are freed";
  }
  // Half of 200 packets is 100. With independent drops the standard deviation is about 7, so the
  // limits of 50 and 150 lie some seven deviations away and chance should not fail the test.
  Cvar_Set("com_dropsim", "0.5");
  Received().clear();
  for (int i = 0; i < 200; i++) QueuePacket(i, "p");
  Com_EventLoop();
  EXPECT_GT(Received().size(), 50u);
  EXPECT_LT(Received().size(), 150u);
}

TEST_F(EventsTest, OversizeAndShortPacketsAreDropped) {
  // One byte more than an address record and the largest packet together. The second event is one
  // byte too short to hold even the address record.
  int len = NETADR_RECORD_SIZE + MAX_PACKET_BYTES + 1;
  Com_QueueEvent(0, SE_PACKET, 0, 0, len, Z_Malloc(len));
  Com_QueueEvent(0, SE_PACKET, 0, 0, NETADR_RECORD_SIZE - 1, Z_Malloc(NETADR_RECORD_SIZE - 1));
  testing::internal::CaptureStdout();
  Com_EventLoop();
  // The short packet is dropped silently; the single message belongs to the oversize one.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Com_EventLoop: oversize packet\n");
  EXPECT_TRUE(Received().empty());
}

TEST_F(EventsTest, LoopbackPacketsReachTheClientFirstAndNeverDrop) {
  Cvar_Set("sv_running", "1");
  Cvar_Set("com_dropsim", "1");
  // The first argument names the sender, so a packet sent as NS_CLIENT arrives at the server.
  NET_SendLoopPacket(NS_CLIENT, 8, "to srv 1");
  NET_SendLoopPacket(NS_SERVER, 8, "to cli 1");
  NET_SendLoopPacket(NS_CLIENT, 8, "to srv 2");
  NET_SendLoopPacket(NS_SERVER, 8, "to cli 2");
  Com_EventLoop();
  // The sends alternate, but delivery is grouped: the client's packets in their order, then the
  // server's. A drop setting of 1 would have removed every queued network packet.
  EXPECT_EQ(Received(),
            (std::vector<std::string>{"client type 2 port 0 [to cli 1]", "client type 2 port 0 [to cli 2]",
                                      "server type 2 port 0 [to srv 1]", "server type 2 port 0 [to srv 2]"}));
}

TEST_F(EventsTest, LoopbackPacketsForAServerThatDoesNotRunAreDiscarded) {
  NET_SendLoopPacket(NS_CLIENT, 3, "srv");
  NET_SendLoopPacket(NS_SERVER, 3, "cli");
  // The server is off during this call, so its packet is taken from the loopback queue and thrown
  // away while the client's is delivered.
  Com_EventLoop();
  Cvar_Set("sv_running", "1");
  Com_EventLoop();  // the discarded packet does not come back
  EXPECT_EQ(Received(), (std::vector<std::string>{"client type 2 port 0 [cli]"}));
}

TEST_F(EventsTest, ServerPacketTimingPrintsAtSpeedsThree) {
  Cvar_Set("sv_running", "1");
  Cvar_Set("com_speeds", "3");
  QueuePacket(1, "x");
  testing::internal::CaptureStdout();
  Com_EventLoop();
  std::string out = testing::internal::GetCapturedStdout();
  Cvar_Set("com_speeds", "0");
  // The measured time varies, so just the start of the output is compared; rfind with position 0
  // is a prefix test.
  EXPECT_EQ(out.rfind("SV_PacketEvent time: ", 0), 0u) << out;
}

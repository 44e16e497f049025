// oob_test.cpp: the connectionless rules that loopback cannot show, with
// made-up addresses outside every local network: the flood guard of
// queries (all senders together and per /24 network) and the ping limits
// of a connect.
#include "server_fixture.h"

namespace {

netadr_t Ip(int a, int b, int c, int d, int port = 27960) {
  netadr_t adr{};
  adr.type = NA_IP;
  adr.ip[0] = (byte)a;
  adr.ip[1] = (byte)b;
  adr.ip[2] = (byte)c;
  adr.ip[3] = (byte)d;
  adr.port = (unsigned short)port;
  return adr;
}

class OobTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    svs.time = 100000;
  }
};

TEST_F(OobTest, FloodGuardCapsAllSendersAt48InTwoSeconds) {
  // 48 queries from 48 networks are answered; the 49th, from yet another, is not.
  for (int i = 0; i < MAX_INFO_RECEIPTS; i++) EXPECT_FALSE(SV_CheckDRDoS(Ip(198, 18, i, 1))) << i;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SV_CheckDRDoS(Ip(198, 19, 0, 1)));
  EXPECT_TRUE(SV_CheckDRDoS(Ip(198, 19, 1, 1)));
  std::string out = testing::internal::GetCapturedStdout();
  // One warning, however many are refused within a second.
  EXPECT_EQ(out, "Detected flood of getinfo/getstatus connectionless packets\n");
  // A LAN sender is answered even now.
  EXPECT_FALSE(SV_CheckDRDoS(Ip(192, 168, 4, 4)));
  EXPECT_FALSE(SV_CheckDRDoS(Ip(10, 1, 2, 3)));
  // Two seconds on, the old receipts no longer count.
  svs.time += 2000;
  EXPECT_FALSE(SV_CheckDRDoS(Ip(198, 19, 2, 1)));
}

TEST_F(OobTest, FloodGuardAnswersThreeQueriesPerNetwork) {
  for (int i = 0; i < 3; i++) EXPECT_FALSE(SV_CheckDRDoS(Ip(203, 0, 113, 10 + i, 1000 + i))) << i;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SV_CheckDRDoS(Ip(203, 0, 113, 7)));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Possible DRDoS attack to address 203.0.113.7, ignoring getinfo/getstatus connectionless packet\n");
  EXPECT_FALSE(SV_CheckDRDoS(Ip(203, 0, 114, 7)));  // the next network is its own
  svs.time += 2000;
  EXPECT_FALSE(SV_CheckDRDoS(Ip(203, 0, 113, 7)));
}

TEST_F(OobTest, FloodGuardIgnoresIPv6FromOutsideTheLan) {
  netadr_t outside{}, link{};
  outside.type = link.type = NA_IP6;
  outside.ip6[0] = 0x20;
  outside.ip6[1] = 0x01;
  outside.ip6[2] = 0x0d;
  outside.ip6[3] = 0xb8;
  link.ip6[0] = 0xfe;
  link.ip6[1] = 0x80;
  EXPECT_TRUE(SV_CheckDRDoS(outside));
  EXPECT_FALSE(SV_CheckDRDoS(link));
}

// A connect packet as a client sends it: the text with its tail coded from byte 12.
void ConnectFrom(netadr_t from, const std::string &userinfo) {
  static byte data[MAX_MSGLEN + 4];
  msg_t msg;
  MSG_Init(&msg, data, MAX_MSGLEN);
  // Quoted as the client quotes it: the tokenizer takes backslashes in quotes as escapes.
  std::string text = std::string("\xff\xff\xff\xff" "connect ") + Cmd_QuoteString(userinfo.c_str());
  memcpy(data, text.c_str(), text.size() + 1);
  msg.cursize = (int)text.size() + 1;
  ASSERT_TRUE(Huff_Compress(&msg, 12));
  SV_ConnectionlessPacket(from, &msg);
}

TEST_F(OobTest, PingLimitsApplyOutsideTheLanOnly) {
  Cvar_Set("developer", "1");
  Cvar_Set("sv_minPing", "100");
  Cvar_Set("sv_maxPing", "300");
  const struct {
    netadr_t from;
    int pingMsec;
    const char *expect;  // a line the refusal prints, or what an admitted attempt prints instead
  } cases[] = {
      {Ip(198, 51, 100, 9), 50, "Client 0 rejected on a too low ping\n"},
      {Ip(198, 51, 100, 10), 400, "Client 1 rejected on a too high ping: 400\n"},
      // A LAN sender with the same ping passes the ping checks and reaches the module.
      {Ip(192, 168, 0, 20), 50, "Game rejected a connection"},
  };
  int slot = 0;
  for (const auto &c : cases) {
    challenge_t *ch = &svs.challenges[slot];
    ch->adr = c.from;
    ch->challenge = 4242 + slot;
    ch->time = ch->firstTime = svs.time - 1000;
    ch->pingTime = svs.time - c.pingMsec;
    testing::internal::CaptureStdout();
    ConnectFrom(c.from, va("\\protocol\\86\\challenge\\%d\\brport\\555\\name\\p%d", 4242 + slot, slot));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(va("Client %d connecting with %d challenge ping\n", slot, c.pingMsec)), std::string::npos)
        << out;
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    slot++;
  }
  // A retried connect keeps the ping measured the first time.
  svs.challenges[0].pingTime = svs.time - 500;
  testing::internal::CaptureStdout();
  ConnectFrom(Ip(198, 51, 100, 9), "\\protocol\\86\\challenge\\4242\\brport\\555");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Client 0 connecting with 50 challenge ping\n"), std::string::npos) << out;
  Cvar_Set("sv_minPing", "0");
  Cvar_Set("sv_maxPing", "0");
  Cvar_Set("developer", "0");
}

TEST_F(OobTest, ConnectWithoutTheRightChallengeOrProtocolIsRefusedBeforeAnySlot) {
  Cvar_Set("developer", "1");
  testing::internal::CaptureStdout();
  ConnectFrom(Ip(198, 51, 100, 1), "\\protocol\\85\\challenge\\1");
  ConnectFrom(Ip(198, 51, 100, 2), "\\protocol\\86\\challenge\\99");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("    rejected connect from version 85\n"), std::string::npos) << out;
  for (int i = 0; i < 4; i++) EXPECT_EQ(svs.clients[i].state, CS_FREE);
  Cvar_Set("developer", "0");
}

// The connect line is read as one string of at most 1023 characters, so
// only a long address text (IPv6) can take a user info that fits past the
// limit once "ip" is added.
TEST_F(OobTest, UserinfoThatWouldOverflowWithItsAddressIsRefused) {
  netadr_t from{};
  from.type = NA_IP6;
  const byte six[16] = {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78};
  memcpy(from.ip6, six, sizeof(six));
  from.port = 27960;
  std::string ip = NET_AdrToString(from);
  ASSERT_GE(ip.size(), 30u);
  std::string base = "\\protocol\\86\\challenge\\7\\filler\\";
  std::string userinfo = base + std::string(1024 - 4 - ip.size() - base.size(), 'x');
  challenge_t *ch = &svs.challenges[0];
  ch->adr = from;
  ch->challenge = 7;
  Cvar_Set("developer", "1");
  testing::internal::CaptureStdout();
  ConnectFrom(from, userinfo);
  std::string out = testing::internal::GetCapturedStdout();
  Cvar_Set("developer", "0");
  // Refused before the challenge is looked at: no ping line, no slot taken.
  EXPECT_EQ(out.find("challenge ping"), std::string::npos) << out;
  for (int i = 0; i < 4; i++) EXPECT_EQ(svs.clients[i].state, CS_FREE);
  userinfo.pop_back();  // one shorter fits
  testing::internal::CaptureStdout();
  ConnectFrom(from, userinfo);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Client 0 connecting with"), std::string::npos) << out;
}

// A sequenced packet: sequence, the client's channel port, a few payload bytes.
void SequencedFrom(netadr_t from, int sequence, int brport) {
  static byte data[64];
  msg_t msg;
  MSG_InitOOB(&msg, data, sizeof(data));
  MSG_WriteLong(&msg, sequence);
  MSG_WriteShort(&msg, brport);
  for (int i = 0; i < 8; i++) MSG_WriteByte(&msg, 0);
  SV_PacketEvent(from, &msg);
}

TEST_F(OobTest, OnlyAnAcceptedPacketMovesAPlayersPort) {
  Cvar_Set("sv_running", "1");
  client_t *cl = &svs.clients[0];
  cl->state = CS_CONNECTED;
  netadr_t home = Ip(198, 51, 100, 50, 1111);
  Netchan_Setup(NS_SERVER, &cl->netchan, home, 777);
  svs.time = 5000;

  // A packet the channel refuses (an old sequence) from another port leaves the port alone.
  cl->netchan.incomingSequence = 10;
  testing::internal::CaptureStdout();
  SequencedFrom(Ip(198, 51, 100, 50, 2222), 10, 777);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("fixing up a translated port"), std::string::npos);
  EXPECT_EQ(cl->netchan.remoteAddress.port, 1111);
  EXPECT_EQ(cl->lastPacketTime, 0);

  // The next one in order moves it and proves the client alive.
  testing::internal::CaptureStdout();
  SequencedFrom(Ip(198, 51, 100, 50, 2222), 11, 777);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SV_PacketEvent: fixing up a translated port\n"), std::string::npos);
  EXPECT_EQ(cl->netchan.remoteAddress.port, 2222);
  EXPECT_EQ(cl->lastPacketTime, 5000);
  Cvar_Set("sv_running", "0");
}

TEST_F(OobTest, ExpandNewlinesForRemoteReplies) {
  EXPECT_STREQ(SV_ExpandNewlines("a\nb[lon]c[lof]d\n"), "a\\nbcd\\n");
  std::string longText(2000, 'x');
  EXPECT_EQ(strlen(SV_ExpandNewlines(longText.c_str())), 1020u);
}

}  // namespace

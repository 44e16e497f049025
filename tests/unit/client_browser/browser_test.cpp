// browser_test.cpp: the server browser's parsers and slots, fed datagrams
// as the packet dispatcher hands them over: master replies (old and
// extended, sequence information, labels, IPv6 entries, trailers, too many
// entries, replies from hosts that were not asked), info answers for pings
// and the local scan, the ping and status slots with their time-outs, and
// the message of the day with its sender and challenge checks.
#include "../client_cmds/client_fixture.h"
#include "../net/net_test_util.h"
#include "client/cl_lan.h"

#include <string>
#include <vector>

namespace {

// Four 0xff bytes open a connectionless datagram. Every packet these tests hand over starts with
// them, followed by the command word.
const std::string FF = "\xff\xff\xff\xff";

// Builds one IPv4 entry of seven bytes: a backslash, four address bytes and the port, high byte
// first. Port 27960 is 0x6d38, so its bytes are 0x6d and 0x38. Nothing closes the entry. The
// parser wants another delimiter after it, which the next entry or the trailer's leading backslash
// supplies.
std::string V4(int a, int b, int c, int d, int port) {
  std::string s = "\\";
  s += (char)a, s += (char)b, s += (char)c, s += (char)d;
  s += (char)(port >> 8), s += (char)(port & 0xff);
  return s;
}

// Builds one IPv6 entry of 19 bytes: a slash, sixteen address bytes of which only the last varies,
// and the port, high byte first. The length 15 has to be given, because a string made from the
// bare literal would stop at its first zero byte.
std::string V6(int last, int port) {
  std::string s = "/";
  s += std::string("\xfd\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15);
  s += (char)last;
  s += (char)(port >> 8), s += (char)(port & 0xff);
  return s;
}

// The extended reply's sequence information with a label.
std::string Seq(int index, int count, const std::string &label = "") {
  // Each zero byte is added as a one-character string, since appending the literal "\0" would add
  // nothing. Seq(1, 2, "Featured") gives a zero, "1", a zero, "2", a zero and then the label,
  // which runs up to the delimiter of the first entry.
  return std::string(1, '\0') + std::to_string(index) + std::string(1, '\0') + std::to_string(count) +
         std::string(1, '\0') + label;
}

const std::string EOT = "\\EOT\0\0\0";

// Keeps one asked-for master and one packet buffer per test. Tests set the client's state through
// console commands or directly in cls, feed datagrams through Packet, then check cls and the text
// that was printed.
class BrowserTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    // Cvar_Get keeps a value the cvar already has, so the Cvar_Set after it is what makes sure of
    // 1.
    com_developer = Cvar_Get("developer", "1", 0);
    Cvar_Set("developer", "1");
    Cvar_Set("cl_motd", "0");  // nothing is resolved or sent for the message of the day
    // The masters asked, the ping slots and the status slots are client state that outlives a
    // test. They are cleared here because tests count on slot 0 being the first one used and on no
    // master having been asked yet.
    CL_ForgetMasters();
    memset(cl_pinglist, 0, sizeof(cl_pinglist));
    CL_ServerStatus(nullptr, nullptr, 0);
    // Has to stay the host that AskMaster uses by default, or Reply's datagrams would be refused
    // as coming from a host that was not asked.
    master = Ip4("127.0.0.1", 27950);
  }

  // "globalservers 0" towards a master on 127.0.0.1; nothing is sent without a socket.
  void AskMaster(const char *address = "127.0.0.1") {
    // The command counts masters from 0 and the cvars from 1, so "globalservers 0" reads
    // sv_master1. The 86 is the protocol number, the same one the info answers must carry.
    Cvar_Set("sv_master1", address);
    Console("globalservers 0 86");
  }

  // Hands one connectionless datagram to the browser as the dispatcher does.
  std::string Packet(const netadr_t &from, const std::string &bytes) {
    // The bytes are copied into a member, so they stay valid for as long as the message points at
    // them. The resize adds a zero byte behind the datagram, which is not counted in the message's
    // size.
    data.assign(bytes.begin(), bytes.end());
    data.resize(bytes.size() + 1);
    msg_t msg;
    MSG_Init(&msg, data.data(), (int)bytes.size());
    // MSG_Init sets up an empty message for writing. The size has to be set by hand for the bytes
    // to count as received.
    msg.cursize = (int)bytes.size();
    return Printed([&] { CL_ConnectionlessPacket(from, &msg); });
  }
  // The body follows the command word directly, so its first byte must be a delimiter or the zero
  // that opens the sequence information. Without a sender the current value of master is used, so
  // a test can change master between replies.
  std::string Reply(const std::string &body, bool extended = true, const netadr_t *from = nullptr) {
    return Packet(from ? *from : master, FF + (extended ? "getserversExtResponse" : "getserversResponse") + body);
  }
  std::string Address(int n) { return NET_AdrToStringwPort(cls.globalServers[n].adr); }

  netadr_t master;
  std::vector<byte> data;
};

// ---- master replies

TEST_F(BrowserTest, OldAndExtendedRepliesFillTheInternetList) {
  AskMaster();
  // -1 means that a request is out and no reply has come yet. The first reply starts the count
  // from 0, which is why two entries below give 2 and not 1.
  EXPECT_EQ(cls.numglobalservers, -1);
  EXPECT_EQ(cls.pingUpdateSource, AS_GLOBAL);
  std::string out = Reply(V4(10, 0, 0, 1, 27960) + V4(10, 0, 0, 2, 27961) + EOT, false);
  EXPECT_NE(out.find("2 servers parsed (total 2)\n"), std::string::npos) << out;
  ASSERT_EQ(cls.numglobalservers, 2);
  EXPECT_EQ(Address(0), "10.0.0.1:27960");
  EXPECT_EQ(Address(1), "10.0.0.2:27961");
  EXPECT_EQ(cls.globalServers[0].ping, -1);

  // an old reply takes no IPv6 entry: the list ends there
  AskMaster();
  Reply(V4(10, 0, 0, 3, 1) + V6(1, 2) + V4(10, 0, 0, 4, 3) + EOT, false);
  EXPECT_EQ(cls.numglobalservers, 1);

  // extended: sequence, label and both families; an IPv6 entry takes the reply's scope
  AskMaster();
  // An entry on the wire has no room for a scope, so the parser takes it from the sender's
  // address. A value other than zero makes that visible.
  master.scope_id = 3;
  out = Reply(Seq(1, 2, "Featured") + V4(10, 0, 0, 5, 27960) + V6(9, 27962) + EOT);
  EXPECT_NE(out.find("CL_ServersResponsePacket: packet 1 of 2\n"), std::string::npos) << out;
  ASSERT_EQ(cls.numglobalservers, 2);
  EXPECT_STREQ(cls.globalServers[0].label, "Featured");
  EXPECT_EQ(cls.globalServers[1].adr.type, NA_IP6);
  EXPECT_EQ(cls.globalServers[1].adr.scope_id, 3u);
  EXPECT_EQ(ntohs(cls.globalServers[1].adr.port), 27962);
  EXPECT_STREQ(cls.globalServers[1].label, "Featured");
  // A label holds for the packet that brought it. Packet 2 has none, so its entry stays unlabelled
  // while the two from packet 1 keep theirs.
  Reply(Seq(2, 2) + V4(10, 0, 0, 6, 27960) + EOT);
  EXPECT_EQ(cls.numglobalservers, 3);
  EXPECT_STREQ(cls.globalServers[2].label, "");
}

TEST_F(BrowserTest, SequenceInformationDropsDuplicatesAndRestartsOnAChangedCount) {
  AskMaster();
  Reply(Seq(1, 3) + V4(1, 1, 1, 1, 1) + EOT);
  Reply(Seq(2, 3) + V4(1, 1, 1, 2, 1) + EOT);
  // The repeated packet carries a new address, so taking it by mistake would raise the count to 3.
  std::string out = Reply(Seq(2, 3) + V4(1, 1, 1, 3, 1) + EOT);
  EXPECT_NE(out.find("CL_ServersResponsePacket: received packet 2 again, ignoring\n"), std::string::npos) << out;
  EXPECT_EQ(cls.numglobalservers, 2);

  // Planted so that the restart can be seen to empty the overflow list as well as the main one.
  // The count changes from 3 to 4 below, and only the new packet's entry is left.
  cls.numGlobalServerAddresses = 5;
  out = Reply(Seq(1, 4) + V4(2, 2, 2, 2, 2) + EOT);
  EXPECT_NE(out.find("Master changed its mind about packet count!\n"), std::string::npos) << out;
  EXPECT_EQ(cls.numglobalservers, 1);
  EXPECT_EQ(cls.numGlobalServerAddresses, 0);
  EXPECT_EQ(cls.numMasterPackets, 4);
  EXPECT_EQ(Address(0), "2.2.2.2:2");

  // ill-formed sequence information is ignored, the entries are still taken, without a label
  struct Case {
    // The cases are an index of 0, an index above the count, an index that is no number, a missing
    // count, and numbers too large for an int. The literals are split after "\0" where a digit
    // follows, because the compiler would otherwise read the digit as part of an octal escape.
    std::string seq;
  } cases[] = {{Seq(0, 4, "L")}, {Seq(5, 4, "L")}, {std::string("\0x\0" "4\0L", 6)}, {std::string("\0" "3", 2)},
               {std::string("\0" "99999999999\0" "99999999999\0L", 26)}};
  for (const Case &c : cases) {
    // The count is taken afresh for each case, as the list keeps growing. The same address is
    // added every time, which also shows that master replies are not searched for duplicates.
    int before = cls.numglobalservers;
    Reply(c.seq + V4(3, 3, 3, 3, 3) + EOT);
    EXPECT_EQ(cls.numglobalservers, before + 1);
    EXPECT_STREQ(cls.globalServers[before].label, "");
  }
  // indexes above 32 share the bits of lower ones
  AskMaster();
  Reply(Seq(1, 40) + V4(4, 4, 4, 4, 4) + EOT);
  out = Reply(Seq(33, 40) + V4(4, 4, 4, 5, 4) + EOT);
  EXPECT_NE(out.find("received packet 33 again"), std::string::npos) << out;
}

TEST_F(BrowserTest, LabelsAreCutTo31CharactersWithOneWarning) {
  AskMaster();
  std::string out = Reply(Seq(1, 1, std::string(40, 'L')) + V4(5, 5, 5, 5, 5) + EOT);
  EXPECT_EQ(strlen(cls.globalServers[0].label), 31u);
  size_t first = out.find("^3Warning: CL_GSRFeaturedLabel: overflow\n");
  EXPECT_NE(first, std::string::npos) << out;
  // The message is 41 characters long, so this search starts behind it and can only find a second
  // warning.
  EXPECT_EQ(out.find("overflow", first + 42), std::string::npos) << "only once";
}

TEST_F(BrowserTest, APacketGivesAtMost256EntriesAndTheRestOverflows) {
  AskMaster();
  std::string body = Seq(1, 1);
  for (int i = 0; i < 300; i++) body += V4(10, 1, i / 256, i % 256, 27960);
  Reply(body + EOT);
  EXPECT_EQ(cls.numglobalservers, 256);
  EXPECT_EQ(Address(255), "10.1.0.255:27960");

  // 4090 in the list: 6 more fit, 4 go to the overflow
  cls.numglobalservers = 4090;
  body.clear();
  for (int i = 0; i < 10; i++) body += V4(10, 2, 0, i, 27960);
  std::string out = Reply(body + EOT, false);
  EXPECT_EQ(cls.numglobalservers, MAX_GLOBAL_SERVERS);
  EXPECT_EQ(cls.numGlobalServerAddresses, 4);
  EXPECT_EQ(NET_AdrToStringwPort(cls.globalServerAddresses[3]), std::string("10.2.0.9:27960"));
  EXPECT_NE(out.find("10 servers parsed (total 4100)\n"), std::string::npos) << out;

  // later, internet entries that did not answer make room for the overflow, one per step
  for (int i = 0; i < MAX_GLOBAL_SERVERS; i++) cls.globalServers[i].visible = brfalse;
  // Entry 100 is the only candidate: visible, with a ping of 0 and no ping slot waiting for it.
  // The step takes the last overflow address, so the count falls from 4 to 3. It returns false
  // because replacing an entry sends no ping; the new ping of -1 marks the entry for a later step.
  cls.globalServers[100].visible = brtrue;
  cls.globalServers[100].ping = 0;
  Br_strncpyz(cls.globalServers[100].label, "old", MAX_LABEL_LENGTH);
  EXPECT_FALSE(CL_UpdateVisiblePings_f(AS_GLOBAL));
  EXPECT_EQ(cls.numGlobalServerAddresses, 3);
  EXPECT_EQ(NET_AdrToStringwPort(cls.globalServers[100].adr), std::string("10.2.0.9:27960"));
  EXPECT_EQ(cls.globalServers[100].ping, -1);
  EXPECT_STREQ(cls.globalServers[100].label, "");
  EXPECT_TRUE(cls.globalServers[100].visible);
}

TEST_F(BrowserTest, MalformedEntriesEndTheListAndKeepWhatCameBefore) {
  struct Case {
    const char *what;
    std::string body;
    // Entries expected in the list. The run of backslashes gives one because address bytes may
    // have any value: the first is the delimiter, the next six are read as address and port, and
    // the one after them passes as the following delimiter.
    int count;
  } cases[] = {
      {"short trailer", V4(1, 0, 0, 1, 1) + "\\EOT", 1},
      {"entry without a delimiter after it", V4(1, 0, 0, 1, 1) + V4(1, 0, 0, 2, 2), 1},
      {"garbage after an entry", V4(1, 0, 0, 1, 1) + "\\" + std::string("\1\2\3\4\5\6", 6) + "X", 1},
      {"cut IPv6 entry", V4(1, 0, 0, 1, 1) + V6(1, 1).substr(0, 10), 1},
      {"nothing at all", "", 0},
      {"only delimiters", "\\\\\\\\\\\\\\\\\\", 1},
      {"text only", " no entries here", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Asking again clears the packet numbers seen and the list. Without it every case after the
    // first would be dropped as packet 1 received again.
    AskMaster();
    Reply(Seq(1, 1) + c.body);
    EXPECT_EQ(cls.numglobalservers, c.count);
  }
}

// Only a master that was asked may fill or wipe the list.
TEST_F(BrowserTest, RepliesFromAHostThatWasNotAskedAreIgnored) {
  std::string out = Reply(Seq(1, 1) + V4(6, 6, 6, 6, 6) + EOT);
  EXPECT_EQ(cls.numglobalservers, 0) << "no master asked yet";
  EXPECT_NE(out.find("which was not asked. Ignored.\n"), std::string::npos) << out;

  AskMaster();
  Reply(Seq(1, 2) + V4(7, 7, 7, 7, 7) + EOT);
  netadr_t stranger = Ip4("127.0.0.2", 27950);
  // The count of 3 differs from the 2 announced before, so if the sender were not checked first
  // this packet would wipe the list.
  Reply(Seq(1, 3) + V4(6, 6, 6, 6, 6) + EOT, true, &stranger);
  EXPECT_EQ(cls.numglobalservers, 1) << "a changed count from a stranger resets nothing";
  EXPECT_EQ(Address(0), "7.7.7.7:7");
  netadr_t otherPort = Ip4("127.0.0.1", 40000);
  Reply(Seq(2, 2) + V4(8, 8, 8, 8, 8) + EOT, true, &otherPort);
  EXPECT_EQ(cls.numglobalservers, 2) << "the master's host, any port";

  Cvar_Set("sv_master2", "");
  EXPECT_EQ(Console("globalservers 1"), "CL_GlobalServers_f: Error: No master server address given.\n");
  EXPECT_EQ(Console("globalservers 5"), "usage: globalservers <master# 0-4> [protocol] [keywords]\n");
  EXPECT_EQ(Console("globalservers"), "usage: globalservers <master# 0-4> [protocol] [keywords]\n");
}

// ---- info answers

class InfoTest : public BrowserTest {
 protected:
  // The extra text goes behind a zero byte and so lies outside the info string. The client prints
  // it after the sender's address.
  std::string Info(const netadr_t &from, const std::string &info, const std::string &extra = "") {
    std::string bytes = FF + "infoResponse\n" + info;
    if (!extra.empty()) bytes += std::string(1, '\0') + extra;
    return Packet(from, bytes);
  }
  static std::string Server(const char *protocol, const char *game, const char *host = "Host") {
    return std::string("\\protocol\\") + protocol + "\\gamename\\" + game + "\\hostname\\" + host +
           "\\mapname\\box\\clients\\3\\sv_maxclients\\8\\g_needpass\\1";
  }
};

TEST_F(InfoTest, OnlyOurProtocolAndGameAreTaken) {
  netadr_t a = Ip4("10.0.0.1", 27960);
  // Outside a local scan an answer that matches no ping adds nothing. The scan is switched on here
  // so that numlocalservers shows whether an answer was accepted.
  cls.pingUpdateSource = AS_LOCAL;
  std::string out = Info(a, Server("85", "krv"));
  EXPECT_NE(out.find("Different protocol info packet: "), std::string::npos) << out;
  out = Info(a, Server("86", "other"));
  EXPECT_NE(out.find("Different game info packet: "), std::string::npos) << out;
  Info(a, "\\protocol\\86");
  EXPECT_EQ(cls.numlocalservers, 0) << "no game name";
  Info(a, Server("86", "KRV"));
  EXPECT_EQ(cls.numlocalservers, 1) << "the game name compares without case";
}

TEST_F(InfoTest, AnAnsweredPingStoresItsTimeAndFillsEveryEntryOfThatAddress) {
  netadr_t a = Ip4("10.0.0.1", 27960);
  // The same address is put into two lists at unrelated positions, since an answer is matched to
  // entries by address alone. The favourite also has a label and a visible flag, which belong to
  // the browser and must survive the fill.
  cls.globalServers[7].adr = a;
  cls.favoriteServers[2].adr = a;
  cls.favoriteServers[2].visible = brtrue;
  Br_strncpyz(cls.favoriteServers[2].label, "kept", MAX_LABEL_LENGTH);
  cls.realtime = 1000;
  Console("ping 10.0.0.1");
  EXPECT_EQ(cls.globalServers[7].ping, 0) << "waiting";
  EXPECT_EQ(CL_GetPingQueueCount(), 1);
  // The stored time is the difference plus one: 1037 - 1000 + 1 = 38. An answer within the same
  // millisecond thus gives 1 and not 0, which stands for a ping still waiting.
  cls.realtime = 1037;
  std::string out = Info(a, Server("86", "krv"));
  EXPECT_NE(out.find("ping time 38ms from 10.0.0.1:27960\n"), std::string::npos) << out;
  for (const serverInfo_t *s : {&cls.globalServers[7], &cls.favoriteServers[2]}) {
    EXPECT_EQ(s->ping, 38);
    EXPECT_STREQ(s->hostName, "Host");
    EXPECT_EQ(s->clients, 3);
    EXPECT_EQ(s->needpass, 1);
  }
  EXPECT_STREQ(cls.favoriteServers[2].label, "kept");
  EXPECT_TRUE(cls.favoriteServers[2].visible);
  char info[MAX_INFO_STRING];
  CL_GetPingInfo(0, info, sizeof(info));
  EXPECT_STREQ(Info_ValueForKey(info, "nettype"), "1");
  int ping;
  char address[64];
  CL_GetPing(0, address, sizeof(address), &ping);
  EXPECT_EQ(ping, 38);
  EXPECT_STREQ(address, "10.0.0.1:27960");
  // a second answer finds no waiting slot and, outside a scan, joins nothing
  cls.pingUpdateSource = AS_GLOBAL;
  Info(a, Server("86", "krv", "Other"));
  EXPECT_STREQ(cls.globalServers[7].hostName, "Host");
}

TEST_F(InfoTest, ScanAnswersJoinTheLocalListOnceEach) {
  cls.localServers[5].visible = brtrue;
  Br_strncpyz(cls.localServers[5].hostName, "stale", MAX_NAME_LENGTH);
  Console("localservers");
  EXPECT_EQ(cls.numlocalservers, 0);
  EXPECT_STREQ(cls.localServers[5].hostName, "");
  EXPECT_TRUE(cls.localServers[5].visible) << "visibility survives the scan";

  std::string out = Info(Ip4("10.0.0.1", 27960), Server("86", "krv"), "hello there");
  EXPECT_NE(out.find("10.0.0.1:27960: hello there\n"), std::string::npos) << out;
  Info(Ip4("10.0.0.1", 27960), Server("86", "krv"));
  Info(Ip4("10.0.0.2", 27961), Server("86", "krv"));
  EXPECT_EQ(cls.numlocalservers, 2);
  EXPECT_EQ(cls.localServers[1].load, -1);
  EXPECT_EQ(cls.localServers[1].ping, -1);
  EXPECT_EQ(cls.localServers[1].netType, NA_IP);
  EXPECT_STREQ(cls.localServers[1].hostName, "") << "the scan lists the address; a ping fills it";

  // Two entries are already listed, so the loop starts at 2. Each answer has its own port, as a
  // repeated address would not be added, and the list ends exactly full.
  for (int i = 2; i < MAX_OTHER_SERVERS; i++) Info(Ip4("10.1.0.0", 1000 + i), Server("86", "krv"));
  EXPECT_EQ(cls.numlocalservers, MAX_OTHER_SERVERS);
  out = Info(Ip4("10.9.9.9", 1), Server("86", "krv"));
  EXPECT_NE(out.find("MAX_OTHER_SERVERS hit, dropping infoResponse\n"), std::string::npos) << out;
}

// ---- ping slots

TEST_F(InfoTest, PingSlotsTimeOutAndAreTakenOver) {
  // A limit of 50 is below the floor, so 100 ms applies: at 5099 the ping is 99 ms old and still
  // waiting, at 5100 it counts as timed out and its age is returned.
  Cvar_Set("cl_maxPing", "50");
  cls.realtime = 5000;
  Console("ping 10.0.0.1");
  int ping;
  cls.realtime = 5099;
  CL_GetPing(0, nullptr, 0, &ping);
  EXPECT_EQ(ping, 0) << "below the 100 ms floor: still waiting";
  cls.realtime = 5100;
  CL_GetPing(0, nullptr, 0, &ping);
  EXPECT_EQ(ping, 100) << "timed out";

  // a 17th ping takes the oldest slot
  memset(cl_pinglist, 0, sizeof(cl_pinglist));
  // The slots start one millisecond apart, from 6000 to 6015, so slot 0 is clearly the oldest. At
  // 6100 no slot is 500 ms old and the oldest is handed out; at 6504 slot 0 is 504 ms old and is
  // freed by age.
  for (int i = 0; i < MAX_PINGREQUESTS; i++) {
    cls.realtime = 6000 + i;
    Console(va("ping 10.0.1.%d", i));
  }
  EXPECT_EQ(CL_GetPingQueueCount(), MAX_PINGREQUESTS);
  cls.realtime = 6100;
  EXPECT_EQ(CL_GetFreePing(), &cl_pinglist[0]);
  cls.realtime = 6504;
  EXPECT_EQ(CL_GetFreePing(), &cl_pinglist[0]) << "a slot 500 ms old is free again";
  EXPECT_EQ(cl_pinglist[0].adr.port, 0);

  char buf[8] = "x";
  // A slot number out of range still writes both outputs, so a caller never reads stale values.
  // Slot 16 below is the first one past the end.
  CL_GetPing(-1, buf, sizeof(buf), &ping);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ping, 0);
  CL_GetPingInfo(16, buf, sizeof(buf));
  CL_ClearPing(99);
  EXPECT_EQ(Console("ping"), "usage: ping [-4|-6] server\n");
  EXPECT_EQ(Console("ping -5 10.0.0.1"), "warning: only -4 or -6 as address type understood.\n");
}

TEST_F(InfoTest, VisiblePingsAreSentOnceAndCollected) {
  for (int i = 0; i < 20; i++) {
    cls.favoriteServers[i].adr = Ip4("10.3.0.1", 2000 + i);
    cls.favoriteServers[i].ping = -1;
    cls.favoriteServers[i].visible = i != 3 ? brtrue : brfalse;
  }
  cls.numfavoriteservers = 20;
  cls.realtime = 100;
  EXPECT_TRUE(CL_UpdateVisiblePings_f(AS_FAVORITES));
  // 19 entries are visible but there are only 16 slots. Entries 0 to 2 and 4 to 16 get them, and
  // 17 to 19 have to wait.
  EXPECT_EQ(CL_GetPingQueueCount(), MAX_PINGREQUESTS);
  for (const ping_t &p : cl_pinglist) EXPECT_NE(ntohs(p.adr.port), 2003) << "invisible entries are not pinged";
  EXPECT_EQ(cls.pingUpdateSource, AS_FAVORITES);
  cls.realtime = 150;
  Info(Ip4("10.3.0.1", 2000), Server("86", "krv"));
  // This call collects the answer, 150 - 100 + 1 = 51, and frees its slot, but does not fill the
  // slot again. That leaves 15 in use until the next call pings entry 17.
  EXPECT_TRUE(CL_UpdateVisiblePings_f(AS_FAVORITES));
  EXPECT_EQ(cls.favoriteServers[0].ping, 51);
  EXPECT_EQ(CL_GetPingQueueCount(), MAX_PINGREQUESTS - 1) << "the answered slot went free";
  EXPECT_TRUE(CL_UpdateVisiblePings_f(AS_FAVORITES));
  EXPECT_EQ(CL_GetPingQueueCount(), MAX_PINGREQUESTS) << "the next unpinged entry took it";
  EXPECT_FALSE(CL_UpdateVisiblePings_f(9));
}

// ---- status

class StatusTest : public InfoTest {
 protected:
  std::string Status(const netadr_t &from, const std::string &text) { return Packet(from, FF + "statusResponse\n" + text); }
};

TEST_F(StatusTest, AnswersGoOnlyToTheSlotOfTheirServer) {
  netadr_t a = Ip4("10.0.0.1", 27960), b = Ip4("10.0.0.2", 27960);
  char buf[SERVERSTATUS_STRING];
  Cvar_Set("cl_serverStatusResendTime", "750");
  // The function is polled: the first call for an address sends the request, and 0 comes back
  // until an answer has been stored.
  EXPECT_EQ(CL_ServerStatus("10.0.0.1", buf, sizeof(buf)), 0) << "a request goes out";
  EXPECT_EQ(CL_ServerStatus("10.0.0.1", buf, sizeof(buf)), 0) << "pending";
  Status(b, "\\sv_hostname\\B\n");
  EXPECT_EQ(CL_ServerStatus("10.0.0.1", buf, sizeof(buf)), 0) << "another server's answer is ignored";
  Status(a, "\\sv_hostname\\A\\mapname\\box\n5 40 \"Player One\"\n7 80 Two\n\n");
  Status(a, "\\sv_hostname\\A2\n");  // a second answer to the same slot replaces the first
  ASSERT_EQ(CL_ServerStatus("10.0.0.1", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "\\sv_hostname\\A2\\\\");

  // the stored layout: info, "\\", one "\\"-prefixed line per player, "\\"
  CL_ServerStatus(nullptr, nullptr, 0);
  CL_ServerStatus("10.0.0.2", buf, sizeof(buf));
  // The empty line ends the player list, so the text after it is not stored.
  Status(b, "\\sv_hostname\\B\n5 40 \"Player One\"\n7 80 Two\n\nignored\n");
  ASSERT_EQ(CL_ServerStatus("10.0.0.2", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "\\sv_hostname\\B\\\\5 40 \"Player One\"\\7 80 Two\\");
}

TEST_F(StatusTest, TheCommandPrintsSettingsAndPlayers) {
  EXPECT_EQ(Console("serverstatus"), "Not connected to a server.\nusage: serverstatus [-4|-6] server\n");
  Console("serverstatus 10.0.0.1");
  // The second player line has no name, which is printed as "unknown". The num column is the
  // player's position in the answer, counted from 0, and keys are padded to 24 characters.
  std::string out = Status(Ip4("10.0.0.1", 27960), "\\sv_hostname\\A\\mapname\\box\n5 40 \"Player One\"\n7 80\n\n");
  EXPECT_NE(out.find("Server settings:\nsv_hostname             A\nmapname                 box\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nPlayers:\nnum: score: ping: name:\n0    5      40    \"Player One\"\n1    7      80    unknown\n"),
            std::string::npos)
      << out;
  // a huge answer stays inside the slot
  std::string big = "\\k\\" + std::string(1000, 'v') + "\n";
  // Each line is 405 characters, so the whole answer comes to about 17,000. The check is strict so
  // that the closing zero has room as well.
  for (int i = 0; i < 40; i++) big += "1 2 " + std::string(400, 'n') + "\n";
  Console("serverstatus 10.0.0.1");
  Status(Ip4("10.0.0.1", 27960), big);
  EXPECT_LT(strlen(cl_serverStatusList[0].string), (size_t)SERVERSTATUS_STRING);
}

// ---- the message of the day

TEST_F(BrowserTest, TheMessageOfTheDayNeedsItsServerAndChallenge) {
  // Server and challenge are set by hand, because with cl_motd at 0 the client never asks for them
  // itself.
  cls.updateServer = Ip4("127.0.0.1", 27950);
  Br_strncpyz(cls.updateChallenge, "12345", sizeof(cls.updateChallenge));
  Cvar_Set("cl_newsString", "Retrieving\xe2\x80\xa6");
  struct Case {
    netadr_t from;
    // The first two lines carry the right challenge, so only the sender can be what refuses them.
    // Unlike a master's reply, this one must also match in port. "1234" shows that a mere
    // beginning of the challenge is not enough.
    std::string line;
    const char *message;
  } cases[] = {
      {Ip4("127.0.0.2", 27950), "motd \\challenge\\12345\\motd\\bad", "MOTD packet from unexpected source\n"},
      {Ip4("127.0.0.1", 27951), "motd \\challenge\\12345\\motd\\bad", "MOTD packet from unexpected source\n"},
      {Ip4("127.0.0.1", 27950), "motd \\challenge\\1234\\motd\\bad", "MOTD packet mismatched challenge: '1234' != '12345'\n"},
      {Ip4("127.0.0.1", 27950), "motd no backslash at all", "MOTD packet mismatched challenge: '' != '12345'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string out = Packet(c.from, FF + c.line);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_STREQ(Cvar_VariableString("cl_newsString"), "Retrieving\xe2\x80\xa6");
  }
  // The bar in the text becomes a line break in the cvar only; updateInfoString keeps the info
  // string as it was received.
  Packet(Ip4("127.0.0.1", 27950), FF + "motd \\challenge\\12345\\motd\\Line one|Line two");
  EXPECT_STREQ(Cvar_VariableString("cl_newsString"), "Line one\nLine two");
  EXPECT_STREQ(cls.updateInfoString, "\\challenge\\12345\\motd\\Line one|Line two");
}

}  // namespace

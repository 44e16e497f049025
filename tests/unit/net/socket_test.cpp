// socket_test.cpp: the engine's UDP sockets in a private network namespace:
// connectionless packets over IPv4 and IPv6, the port fallback, oversize
// datagrams, a crafted-fragment peer, the delay queue and the SOCKS5 relay
// (through the scripted proxy of the end-to-end tests).
#include "net_test_util.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace {

// Receive hands this whole buffer to MSG_Init before each wait, so a test must finish with one
// packet before it asks for the next.
byte recvBuf[MAX_MSGLEN];
netchan_t chan;

class Sockets : public testing::Test {
 protected:
  msg_t msg;
  netadr_t from;
  std::string opened;  // what opening the sockets printed

  // A failed assertion inside the helper counts as fatal, and gtest then skips the test body. The
  // fixed port numbers below rely on the namespace being empty.
  void SetUp() override { EnterNetworkNamespace(); }
  // Closes the engine's sockets quietly. The SOCKS relay test also calls this itself after each
  // pass, so it has to work when the sockets are already closed.
  void TearDown() override {
    testing::internal::CaptureStdout();
    NET_Config(brfalse);
    testing::internal::GetCapturedStdout();
  }
  // The settings go in before NET_Config, which opens the sockets from them. What it prints stays
  // in `opened` for the test to check.
  void Open(const std::vector<std::pair<const char *, const char *>> &settings = {}) {
    for (const auto &s : settings) Cvar_Set(s.first, s.second);
    testing::internal::CaptureStdout();
    NET_Config(brtrue);
    opened = testing::internal::GetCapturedStdout();
  }
  // Reads the port back from the variable, not from a socket: after a fallback it holds the port
  // that was really bound, such as 28001 when 28000 was asked for.
  int Port() { return Cvar_VariableIntegerValue("net_port"); }
  // False means that nothing arrived within msec. WaitForPacket checks the clock before it polls,
  // so a msec of 0 never looks at the sockets.
  bool Receive(int msec = 2000) {
    MSG_Init(&msg, recvBuf, sizeof(recvBuf));
    return WaitForPacket(&from, &msg, msec);
  }
};

// Occupies a UDP port on all IPv4 addresses, because the zeroed address is INADDR_ANY. The caller
// owns the descriptor. A failed bind is reported with EXPECT, since ASSERT can't be used in a
// function that returns a value.
int BoundSocket(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  EXPECT_EQ(bind(fd, (struct sockaddr *)&a, sizeof(a)), 0) << port;
  return fd;
}

}  // namespace

TEST_F(Sockets, ConnectionlessPacketsOverBothFamilies) {
  Open({{"net_port", "27960"}, {"net_port6", "27970"}});
  EXPECT_TRUE(Contains(opened, "Opening IP socket: 0.0.0.0:27960\n")) << opened;
  EXPECT_TRUE(Contains(opened, "Opening IP6 socket: [::]:27970\n")) << opened;
  EXPECT_TRUE(Contains(opened, "IP: 127.0.0.1\n")) << opened;

  // The engine sends to its own socket, so the sender's port checked below equals the destination
  // port.
  NET_OutOfBandPrint(NS_SERVER, Ip4("127.0.0.1", 27960), "getinfo %d", 42);
  ASSERT_TRUE(Receive());
  EXPECT_EQ(std::string((char *)msg.data, (size_t)msg.cursize), "\xff\xff\xff\xffgetinfo 42");
  EXPECT_STREQ(NET_AdrToStringwPort(from), "127.0.0.1:27960");
  // A packet that came directly is read from its first byte; compare the 10 expected behind the
  // SOCKS relay.
  EXPECT_EQ(msg.readcount, 0);

  NET_OutOfBandPrint(NS_CLIENT, Ip6("::1", 27970), "infoResponse");
  ASSERT_TRUE(Receive());
  EXPECT_EQ(std::string((char *)msg.data, (size_t)msg.cursize), "\xff\xff\xff\xffinfoResponse");
  EXPECT_STREQ(NET_AdrToStringwPort(from), "[::1]:27970");

  // nothing waiting: no packet, no message
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Sys_GetPacket(&from, &msg));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Sockets, BusyPortsFallBackToTheNextNine) {
  std::vector<int> busy;
  busy.push_back(BoundSocket(28000));
  Open({{"net_port", "28000"}, {"net_enabled", "1"}});
  EXPECT_TRUE(Contains(opened, "WARNING: NET_IPSocket: bind: Address already in use\n")) << opened;
  EXPECT_EQ(Port(), 28001);

  // Ten busy ports, 28100 to 28109, use up the first choice and all nine fallbacks. The last
  // attempt must be 28109, and 28110 must not be tried. The descriptors stay open until the checks
  // are done, or a port would become free.
  for (int p = 28100; p < 28110; p++) busy.push_back(BoundSocket(p));
  Cvar_Set("net_port", "28100");
  testing::internal::CaptureStdout();
  NET_Restart_f();  // a latched setting changed: the sockets reopen
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Contains(out, "Opening IP socket: 0.0.0.0:28109\n")) << out;
  EXPECT_FALSE(Contains(out, "28110")) << out;
  EXPECT_TRUE(Contains(out, "WARNING: Couldn't bind to a v4 ip address.\n")) << out;
  for (int fd : busy) close(fd);
}

TEST_F(Sockets, DatagramFillingTheMessageIsDroppedAsOversize) {
  Open({{"net_port", "27960"}, {"net_enabled", "1"}});
  PeerSocket peer;
  // One datagram of exactly MAX_MSGLEN bytes, the size of recvBuf, is refused; the one sent
  // further down is a byte shorter and arrives whole.
  peer.SendTo(27960, std::vector<byte>(MAX_MSGLEN, 0x41));
  testing::internal::CaptureStdout();
  // The complaint is printed while the socket is polled, so the capture has to span the wait. The
  // wait is expected to run out, hence the shorter time.
  bool got = Receive(500);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(got);
  char expect[64];
  snprintf(expect, sizeof expect, "Oversize packet from 127.0.0.1:%d\n", peer.port);
  EXPECT_TRUE(Contains(out, expect)) << out;

  peer.SendTo(27960, std::vector<byte>(MAX_MSGLEN - 1, 0x41));
  ASSERT_TRUE(Receive());
  EXPECT_EQ(msg.cursize, MAX_MSGLEN - 1);
}

// A peer that builds its own fragments: whatever it sends, the channel
// reads and writes only inside its buffers (the sanitizer build checks).
TEST_F(Sockets, CraftedFragmentsFromAPeer) {
  Netchan_Init(0x1234);
  Open({{"net_port", "27960"}, {"net_enabled", "1"}, {"showdrop", "1"}});
  PeerSocket peer;
  Netchan_Setup(NS_SERVER, &chan, Ip4("127.0.0.1", peer.port), 0);

  // Builds a 10-byte header, low bytes first: four of sequence number with the top bit marking a
  // fragment, two holding 0x1234, two of start and two of length. The claimed length and the real
  // payload size are separate arguments so that they can disagree; a length of -5 goes out as
  // 0xfffb.
  auto fragment = [](unsigned seq, int start, int length, int payload) {
    std::vector<byte> p = {(byte)seq, (byte)(seq >> 8), (byte)(seq >> 16), (byte)((seq >> 24) | 0x80), 0x34, 0x12,
                           (byte)start, (byte)(start >> 8), (byte)length, (byte)(length >> 8)};
    for (int i = 0; i < payload; i++) p.push_back((byte)(start + i));
    return p;
  };
  // Sends the packet through the real socket and then feeds it to the channel. The result is true
  // only when Netchan_Process hands over a complete message, and only the output of that call is
  // captured.
  auto deliver = [&](const std::vector<byte> &p, std::string *out) {
    peer.SendTo(27960, p);
    EXPECT_TRUE(Receive()) << p.size();
    testing::internal::CaptureStdout();
    bool ok = Netchan_Process(&chan, &msg) != brfalse;
    *out = testing::internal::GetCapturedStdout();
    return ok;
  };
  std::string out;

  // a whole 32768-byte message: 25 fragments of 1300 and one of 268
  for (int start = 0; start < 25 * FRAGMENT_SIZE; start += FRAGMENT_SIZE)
    EXPECT_FALSE(deliver(fragment(1, start, FRAGMENT_SIZE, FRAGMENT_SIZE), &out));
  // 25 * 1300 + 268 = 32768. A fragment shorter than FRAGMENT_SIZE ends the message, so only here
  // is the assembled size compared with what msg can hold, and the message is refused.
  EXPECT_FALSE(deliver(fragment(1, 25 * FRAGMENT_SIZE, 268, 268), &out));
  EXPECT_TRUE(Contains(out, "fragmentLength 32768 > msg->maxsize")) << out;

  // Each row is refused for its own reason: 1000 bytes claimed with 10 present, a start of 32767
  // with nothing collected before it, or three bytes where the sequence number alone takes four.
  // In the last row the header claims 10 bytes and one follows.
  struct Case {
    const char *what;
    std::vector<byte> packet;
    const char *message;
  } const hostile[] = {
      {"negative length", fragment(2, 0, -5, 10), "illegal fragment length"},
      {"length past the packet", fragment(3, 0, 1000, 10), "illegal fragment length"},
      {"start beyond the buffer", fragment(4, 0x7fff, 100, 100), "Dropped a message fragment"},
      {"three bytes", {0x05, 0x00, 0x00}, ""},
      {"the connectionless prefix", {0xff, 0xff, 0xff, 0xff, 0x34, 0x12, 0, 0, 10, 0, 1}, "illegal fragment length"},
  };
  // The prefix row reads as an enormous sequence number. It must be refused without being
  // recorded, or the fragments numbered 9 and 10 below would count as old.
  for (const Case &c : hostile) {
    EXPECT_FALSE(deliver(c.packet, &out)) << c.what;
    EXPECT_TRUE(Contains(out, c.message)) << c.what << ": " << out;
  }
  // a total past 32768 bytes
  for (int start = 0; start < 25 * FRAGMENT_SIZE; start += FRAGMENT_SIZE)
    deliver(fragment(9, start, FRAGMENT_SIZE, FRAGMENT_SIZE), &out);
  // This fragment is valid by itself, but 32500 + 1300 = 33800 goes past the 32768-byte limit for
  // the total.
  EXPECT_FALSE(deliver(fragment(9, 25 * FRAGMENT_SIZE, 1300, 1300), &out));
  EXPECT_TRUE(Contains(out, "illegal fragment length")) << out;

  // the channel still works afterwards
  EXPECT_TRUE(deliver(fragment(10, 0, 5, 5), &out));
  // Five bytes are fewer than FRAGMENT_SIZE, so the single fragment is a whole message. The size
  // is the 5 payload bytes plus 4 for the sequence number.
  EXPECT_EQ(msg.cursize, 9);
  EXPECT_EQ(chan.incomingSequence, 10);
}

TEST_F(Sockets, DelayQueueHoldsPacketsBack) {
  Open({{"net_port", "27960"}, {"net_enabled", "1"}});
  PeerSocket peer;
  com_timescale = Cvar_Get("timescale", "1", 0);
  sv_packetdelay = Cvar_Get("sv_packetdelay", "5000", 0);  // counts as 999

  // Returns the milliseconds from sending to arrival, or -1 after three seconds, which fails the
  // lower bound checked by the caller.
  auto timeToArrival = [&](const char *timescale) {
    Cvar_Set("timescale", timescale);
    const int start = Sys_Milliseconds();
    NET_OutOfBandPrint(NS_SERVER, Ip4("127.0.0.1", peer.port), "late");
    // A time-out of one millisecond turns the peer's Receive into a short poll. The loop must keep
    // coming back to NET_FlushPacketQueue, which releases the packets that are due.
    struct timeval tv = {0, 1000};
    setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    for (;;) {
      NET_FlushPacketQueue();
      if (!peer.Receive().empty()) return Sys_Milliseconds() - start;
      if (Sys_Milliseconds() - start > 3000) return -1;
    }
  };
  int waited = timeToArrival("1");
  EXPECT_GE(waited, 999);
  EXPECT_LT(waited, 1500);
  waited = timeToArrival("0");  // a time scale of 0 counts as 1, not a division by zero
  EXPECT_GE(waited, 999);
  EXPECT_LT(waited, 1500);
  // A tiny scale stretches the delay past any test's patience; it never wraps into the past.
  Cvar_Set("timescale", "1e-30");
  // 999 ms divided by 1e-30 is about 1e33, far beyond what an int of milliseconds can hold.
  NET_OutOfBandPrint(NS_SERVER, Ip4("127.0.0.1", peer.port), "stretched");
  for (int i = 0; i < 20; i++) {
    NET_FlushPacketQueue();
    EXPECT_TRUE(peer.Receive().empty()) << "sent at once";
  }

  // the client side reads its own setting, still 0 here: sent at once
  Cvar_Set("timescale", "1");
  // No flush follows, so the packet can arrive only if it bypassed the queue.
  NET_OutOfBandPrint(NS_CLIENT, Ip4("127.0.0.1", peer.port), "now");
  EXPECT_FALSE(peer.Receive().empty());
  sv_packetdelay = nullptr;
}

// ---- the SOCKS5 proxy
namespace {

// Runs the proxy script as a child process whose standard output comes back through a pipe. The
// port stays 0 when the child doesn't announce one.
struct Proxy {
  pid_t pid = -1;
  FILE *out = nullptr;
  int port = 0;
  explicit Proxy(const std::string &args) {
    int fds[2];
    if (pipe(fds)) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::string script = std::string(BR_TEST_SOURCE_DIR) + "/tests/e2e/socks5_proxy.py";
      // The exec makes python take over the shell's process, so the SIGTERM in the destructor
      // reaches the proxy itself.
      std::string cmd = "exec python3 " + script + " --lifetime 20 " + args;
      execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
      // Reached only if the shell can't be started. _exit keeps the forked copy from running the
      // test program's exit handlers.
      _exit(127);
    }
    // With the parent's write end closed, fgets sees the end of the file once the child is gone;
    // otherwise ReadUntil could block forever.
    close(fds[1]);
    out = fdopen(fds[0], "r");
    char line[128];
    if (fgets(line, sizeof line, out)) sscanf(line, "port %d", &port);
  }
  // The proxy's log so far (reads until it has printed `until`).
  std::string ReadUntil(const char *until) {
    std::string log;
    char line[256];
    while (fgets(line, sizeof line, out)) {
      log += line;
      if (strstr(line, until)) break;
    }
    return log;
  }
  ~Proxy() {
    // After a failed fork pid is -1, and kill(-1, ...) would signal every process the user may
    // signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
  }
};

}  // namespace

TEST_F(Sockets, SocksRelayCarriesTrafficBothWays) {
  for (bool anyAddress : {false, true}) {
    SCOPED_TRACE(anyAddress ? "relay answered as 0.0.0.0" : "relay answered as 127.0.0.1");
    Proxy proxy(anyAddress ? "--mode relay --any-address" : "--mode relay");
    ASSERT_GT(proxy.port, 0);
    // The string made by to_string lives until the whole call is over, so its pointer stays valid
    // while Open copies settings and connects.
    Open({{"net_port", anyAddress ? "27961" : "27960"}, {"net_enabled", "1"}, {"net_socksEnabled", "1"},
          {"net_socksServer", "127.0.0.1"}, {"net_socksPort", std::to_string(proxy.port).c_str()},
          {"net_socksUsername", "user"}, {"net_socksPassword", "secret"}});
    EXPECT_TRUE(Contains(opened, "Opening connection to SOCKS server.\n")) << opened;
    ASSERT_TRUE(NET_UsingSocks()) << opened;
    std::string log = proxy.ReadUntil("relay ");
    EXPECT_TRUE(Contains(log, "greeting 05020002\n")) << log;
    EXPECT_TRUE(Contains(log, "auth user secret\n")) << log;
    // The request ends in the engine's own port in network order: 27960 is 0x6d38 and 27961 is
    // 0x6d39.
    EXPECT_TRUE(Contains(log, anyAddress ? "request 05030001000000006d39" : "request 05030001000000006d38")) << log;

    PeerSocket peer;
    NET_OutOfBandPrint(NS_SERVER, Ip4("127.0.0.1", peer.port), "hello through the proxy");
    // The peer sees the relay as the sender, so its answer has to go to this port and not to the
    // engine's.
    int relayPort = 0;
    std::vector<byte> got = peer.Receive(&relayPort);
    EXPECT_EQ(std::string(got.begin(), got.end()), "\xff\xff\xff\xffhello through the proxy");

    peer.SendTo(relayPort, {0xff, 0xff, 0xff, 0xff, 'a', 'c', 'k'});
    ASSERT_TRUE(Receive());
    EXPECT_STREQ(NET_AdrToStringwPort(from), ("127.0.0.1:" + std::to_string(peer.port)).c_str());
    // The relay's header takes 2 reserved bytes, 1 fragment number, 1 address type, 4 address
    // bytes and 2 port bytes. The sender checked above is the peer named there, not the relay.
    EXPECT_EQ(msg.readcount, 10);  // the payload starts behind the relay's header
    // The literal is split because a hex escape takes every hex digit that follows: "\xffack"
    // would swallow the a and the c.
    EXPECT_EQ(std::string((char *)msg.data + 10, (size_t)msg.cursize - 10), "\xff\xff\xff\xff"
                                                                             "ack");

    // a datagram too big for the frame is not sent at all
    std::vector<byte> big(SOCKS_BUF_SIZE - 9, 1);
    testing::internal::CaptureStdout();
    Sys_SendPacket((int)big.size(), big.data(), Ip4("127.0.0.1", peer.port));
    testing::internal::GetCapturedStdout();
    struct timeval tv = {0, 200 * 1000};
    setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    EXPECT_TRUE(peer.Receive().empty());
    // Closes the sockets while this pass's proxy is still running; the next pass opens them again
    // on the other port with a new proxy.
    TearDown();
  }
}

TEST_F(Sockets, SocksCredentialsTooLongForOneMessageAreRefused) {
  Proxy proxy("--mode relay");
  // Each text fits the single length byte that the login message gives it. Together with the
  // version and the two length bytes they need 3 + 40 + 30 = 73 bytes, and it is this sum that is
  // refused.
  std::string user(40, 'u'), password(30, 'p');
  Open({{"net_port", "27960"}, {"net_enabled", "1"}, {"net_socksEnabled", "1"}, {"net_socksServer", "127.0.0.1"},
        {"net_socksPort", std::to_string(proxy.port).c_str()}, {"net_socksUsername", user.c_str()},
        {"net_socksPassword", password.c_str()}});
  EXPECT_TRUE(Contains(opened, "NET_OpenSocks: user name and password too long\n")) << opened;
  EXPECT_FALSE(NET_UsingSocks());
  EXPECT_FALSE(Contains(opened, password)) << opened;
}

TEST_F(Sockets, EmptyMulticastGroupTurnsMulticastOff) {
  Open({{"net_enabled", "3"}, {"net_mcast6addr", ""}});
  EXPECT_TRUE(Contains(opened, "WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar "
                               "net_mcast6addr to a sane value.\n"))
      << opened;
  // The requested bits stay set and the multicast flag is added to them.
  EXPECT_EQ(Cvar_VariableIntegerValue("net_enabled"), 3 | NET_DISABLEMCAST);
  // and nothing goes to the group any more
  netadr_t group;
  memset(&group, 0, sizeof(group));
  group.type = NA_MULTICAST6;
  testing::internal::CaptureStdout();
  Sys_SendPacket(4, "\xff\xff\xff\xff", group);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Sockets, SendingToAnAddressWithoutSocketTypeIsFatal) {
  BR_EXPECT_FATAL(Sys_SendPacket(1, "x", Loopback()), "Sys_SendPacket: bad address type");
}

// rcon_test.cpp: the remote-console datagram as a server receives it, in a
// private network namespace (so the default port 27960 is always free and
// nothing leaves the process's own loopback).
#include "client_fixture.h"
#include "../net/net_test_util.h"

namespace {

// A test socket bound to 127.0.0.1:port.
struct Listener {
  // Owned by the struct and closed in its destructor. A copy would close the same descriptor
  // twice, so the tests pass listeners by pointer.
  int fd;
  explicit Listener(int port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)port);
    EXPECT_EQ(bind(fd, (struct sockaddr *)&a, sizeof(a)), 0) << port;
    // 300 ms lets a test that expects silence finish instead of blocking in recv.
    struct timeval tv = {0, 300 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~Listener() { close(fd); }
  // One datagram, or "" after the time-out.
  std::string Receive() const {
    char buf[4096];
    // A time-out returns -1, which becomes the empty string.
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
  }
};

const std::string FF = "\xff\xff\xff\xff";

}  // namespace

class ClientRcon : public ClientTest {
 protected:
  void SetUp() override {
    // Comes first so that sockets opened from here on belong to the private namespace.
    EnterNetworkNamespace();
    ClientTest::SetUp();
    Cvar_Set("net_enabled", "1");
    // The client's own port has to differ from those the listeners bind: the default, 27995 and
    // 27996.
    Cvar_Set("net_port", "27990");
    Printed([] { NET_Config(brtrue); });
  }
  void TearDown() override {
    Printed([] { NET_Config(brfalse); });
    ClientTest::TearDown();
  }
};

TEST_F(ClientRcon, NothingIsSentWithoutPasswordOrDestination) {
  Listener server(CL_DEFAULT_PORT);
  Cvar_Set("rconAddress", "127.0.0.1");
  EXPECT_EQ(Console("rcon status"), "You must set 'rconPassword' before\nissuing an rcon command.\n");
  Cvar_Set("rconPassword", "secret");
  Cvar_Set("rconAddress", "");
  EXPECT_EQ(Console("rcon status"),
            "You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
  // One wait covers both refused lines, as either datagram would be waiting here.
  EXPECT_EQ(server.Receive(), "");
}

TEST_F(ClientRcon, DatagramHoldsPasswordAndTheRestOfTheLine) {
  Listener standard(CL_DEFAULT_PORT);
  Listener other(27995);
  Cvar_Set("rconPassword", "secret");
  // The zero byte is appended as a char so that it counts in the comparison. An address without a
  // port goes to the default port.
  struct {
    const char *address;
    const Listener *to;
    std::string line;
    std::string expected;
  } cases[] = {
      {"127.0.0.1", &standard, "rcon status", FF + "rcon secret status" + '\0'},
      {"127.0.0.1", &standard, "rcon say \"a  b\" ;c", FF + "rcon secret say \"a  b\" ;c" + '\0'},
      {"127.0.0.1:27995", &other, "rcon map box", FF + "rcon secret map box" + '\0'},
      // the bare word: nothing of an earlier, longer line follows the password
      {"127.0.0.1", &standard, "rcon", FF + "rcon secret " + '\0'},
  };
  for (auto &c : cases) {
    Cvar_Set("rconAddress", c.address);
    // Leaves long tokens behind, so stale text would show up in the bare "rcon" row.
    Cmd_TokenizeString("echo an earlier line that was much longer than the next");
    EXPECT_EQ(Console(c.line), "") << c.line;
    EXPECT_EQ(c.to->Receive(), c.expected) << c.line;
  }
}

TEST_F(ClientRcon, ConnectedClientsTalkToTheirServerAndLongLinesAreCut) {
  Listener server(27996);
  Cvar_Set("rconPassword", "pw");
  Cvar_Set("rconAddress", "");
  cls.state = CA_CONNECTED;
  // With rconAddress empty, the destination comes from this connection address.
  clc.netchan.remoteAddress = Ip4("127.0.0.1", 27996);
  std::string tail(1500, 'x');
  Console("rcon " + tail);
  std::string got = server.Receive();
  ASSERT_EQ(got.size(), 1024u);  // 1023 bytes of text and the zero byte
  // Four marker bytes and "rcon pw " make 12, which leaves 1023 - 12 = 1011 bytes for the tail.
  EXPECT_EQ(got.substr(0, 12), FF + "rcon pw ");
  EXPECT_EQ(got.substr(12, 1011), tail.substr(0, 1011));
  EXPECT_EQ(got.back(), '\0');
}

// master_test.cpp: the end-of-match report to the master servers, read as
// the datagram a fake master on 127.0.0.1 receives: the status text, player
// names that cannot forge lines, which masters are asked and what is printed.
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// A UDP socket on 127.0.0.1 standing in for a master server.
struct FakeMaster {
  int fd = -1;
  int port = 0;
  FakeMaster() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof(a))) return;
    socklen_t alen = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &alen);
    port = ntohs(a.sin_port);
  }
  ~FakeMaster() {
    if (fd >= 0) close(fd);
  }
  // The next datagram, or "" when none comes within `ms`.
  std::string Receive(int ms = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "";
    char got[MAX_MSGLEN];
    ssize_t n = recv(fd, got, sizeof(got), 0);
    return n > 0 ? std::string(got, (size_t)n) : "";
  }
};

class GameCompleteStatus : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Cvar_Set("net_enabled", "1");
    Cvar_Set("net_ip", "127.0.0.1");
    Cvar_Set("net_port", va("%d", 30000 + getpid() % 900));
    testing::internal::CaptureStdout();
    NET_Config(brtrue);
    testing::internal::GetCapturedStdout();
    Cvar_Set("dedicated", "2");
    for (int i = 0; i < 5; i++) Cvar_Set(va("sv_master%d", i + 1), "");
  }
  void TearDown() override {
    Cvar_Set("dedicated", "1");
    testing::internal::CaptureStdout();
    NET_Config(brfalse);
    testing::internal::GetCapturedStdout();
    ServerTest::TearDown();
  }
  std::string Report() {
    testing::internal::CaptureStdout();
    SV_MasterGameCompleteStatus();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(GameCompleteStatus, EveryMasterGetsTheStatusTextWithCleanPlayerLines) {
  FakeMaster master, second;
  ASSERT_TRUE(master.port && second.port);
  const std::string first = va("127.0.0.1:%d", master.port);
  Cvar_Set("sv_master1", first.c_str());
  Cvar_Set("sv_master3", "nowhere.invalid");
  Cvar_Set("sv_master5", va("127.0.0.1:%d", second.port));
  Cvar_Set("sv_hostname", "end of match");

  // A name with a quote and a line end would forge a player line of its own.
  Br_strncpyz(svs.clients[0].name, "Ann\" 0\n9 9 \"forged", sizeof(svs.clients[0].name));
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].ping = 34;
  players[0].persistant[0] = 12;
  Br_strncpyz(svs.clients[1].name, "Gone", sizeof(svs.clients[1].name));  // a free slot is left out
  Br_strncpyz(svs.clients[2].name, "B\x01o\x1f" "b", sizeof(svs.clients[2].name));
  svs.clients[2].state = CS_CONNECTED;
  players[2].persistant[0] = -3;

  std::string out = Report();
  const std::string expected = std::string("\xff\xff\xff\xff" "gameCompleteStatus\n") +
                               Cvar_InfoString(SV_SERVERINFO_FLAGS) + "\n" +
                               "12 34 \"Ann 09 9 forged\"\n"
                               "-3 0 \"Bob\"\n";
  EXPECT_EQ(master.Receive(), expected);
  EXPECT_EQ(second.Receive(), expected);
  EXPECT_NE(expected.find("\\sv_hostname\\end of match"), std::string::npos) << expected;
  EXPECT_EQ(out.find("challenge"), std::string::npos);
  EXPECT_EQ(std::string(svs.clients[0].name), "Ann\" 0\n9 9 \"forged");  // the stored name is the player's

  EXPECT_NE(out.find("Resolving " + first + "\n" + first + " resolved to " + first + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Sending gameCompleteStatus to " + first + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Couldn't resolve address: nowhere.invalid\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sending gameCompleteStatus to nowhere.invalid"), std::string::npos) << out;

  // Once the heartbeat has taken the changed mark, the address found is used as it is.
  sv_master[0]->modified = brfalse;
  out = Report();
  EXPECT_EQ(out.find("Resolving " + first), std::string::npos) << out;
  EXPECT_NE(out.find("Resolving nowhere.invalid\n"), std::string::npos) << out;
  EXPECT_EQ(master.Receive(), expected);
}

TEST_F(GameCompleteStatus, OnlyAnInternetServerReports) {
  FakeMaster master;
  ASSERT_TRUE(master.port);
  Cvar_Set("sv_master2", va("127.0.0.1:%d", master.port));
  Cvar_Set("dedicated", "1");
  EXPECT_EQ(Report(), "");
  EXPECT_EQ(master.Receive(300), "");
  Cvar_Set("dedicated", "2");
  Report();
  EXPECT_EQ(master.Receive().rfind("\xff\xff\xff\xff" "gameCompleteStatus\n", 0), 0u);
}

}  // namespace

// lan_test.cpp: local server discovery over the IPv6 multicast group between
// two network namespaces joined by a veth pair. The test makes both
// namespaces and the pair under names of its own (the process id), and
// removes them again; a forked child plays the server in one namespace
// while this process plays the searching client in the other.
#include "net_test_util.h"

#include <fcntl.h>
#include <sys/wait.h>

namespace {

class LanDiscovery : public testing::Test {
 protected:
  std::string a, b, va, vb;

  static int Run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
  void SetUp() override {
    const std::string id = std::to_string(getpid());
    a = "brA" + id;
    b = "brB" + id;
    va = "bva" + id;
    vb = "bvb" + id;
    ASSERT_EQ(Run("ip netns add " + a), 0);
    ASSERT_EQ(Run("ip netns add " + b), 0);
    ASSERT_EQ(Run("ip link add " + va + " netns " + a + " type veth peer name " + vb + " netns " + b), 0);
    for (const auto &[ns, dev, addr] : {std::tuple{a, va, "fd14::1/64"}, std::tuple{b, vb, "fd14::2/64"}}) {
      ASSERT_EQ(Run("ip -n " + ns + " link set lo up"), 0);
      ASSERT_EQ(Run("ip -n " + ns + " link set " + dev + " up"), 0);
      ASSERT_EQ(Run("ip -n " + ns + " -6 addr add " + addr + " dev " + dev + " nodad"), 0);
    }
  }
  void TearDown() override {
    Run("ip netns del " + a);  // the pair goes with its namespaces
    Run("ip netns del " + b);
  }
  static void Enter(const std::string &ns) {
    int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
    close(fd);
  }
};

}  // namespace

TEST_F(LanDiscovery, QueryToTheGroupReachesAServerInTheOtherNamespace) {
  int ready[2], result[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(result), 0);
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    // the server: joins the group on its side of the pair and waits for a query
    Enter(b);
    Cvar_Set("net_enabled", "2");
    Cvar_Set("net_port6", "27960");
    Cvar_Set("net_mcast6iface", vb.c_str());
    testing::internal::CaptureStdout();
    NET_Config(brtrue);
    NET_JoinMulticast6();
    std::string out = testing::internal::GetCapturedStdout();
    if (write(ready[1], "r", 1) != 1) _exit(2);
    static byte buf[MAX_MSGLEN];
    msg_t msg;
    netadr_t from;
    MSG_Init(&msg, buf, sizeof(buf));
    std::string got = WaitForPacket(&from, &msg, 5000) ? std::string((char *)buf, (size_t)msg.cursize) : out;
    got += "|";
    got += NET_AdrToString(from);
    if (write(result[1], got.data(), got.size()) < 0) _exit(2);
    NET_LeaveMulticast6();
    _exit(0);
  }
  close(ready[1]);
  close(result[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  // the client: sends its query to the group from the other side
  Enter(a);
  Cvar_Set("net_enabled", "2");
  Cvar_Set("net_port6", "27970");
  Cvar_Set("net_mcast6iface", va.c_str());
  testing::internal::CaptureStdout();
  NET_Config(brtrue);
  netadr_t group;
  memset(&group, 0, sizeof(group));
  group.type = NA_MULTICAST6;
  group.port = htons(27960);
  NET_JoinMulticast6();  // also names the group's outgoing interface
  NET_OutOfBandPrint(NS_CLIENT, group, "getinfo xxx");
  std::string out = testing::internal::GetCapturedStdout();

  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(result[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
  int status = 0;
  waitpid(server, &status, 0);
  EXPECT_EQ(got, "\xff\xff\xff\xffgetinfo xxx|fd14::1") << out;
  testing::internal::CaptureStdout();
  NET_Config(brfalse);
  testing::internal::GetCapturedStdout();
}

// address_test.cpp: parsing, printing, comparing and the local-network test
// of network addresses. Resolution runs inside a private namespace so that
// a name that does not resolve never asks a real name server.
#include "net_test_util.h"

class Addresses : public testing::Test {
 protected:
  void SetUp() override { EnterNetworkNamespace(); }
};

TEST_F(Addresses, ParseTable) {
  struct Case {
    const char *text;
    int result;
    netadrtype_t type;
    const char *host;  // as NET_AdrToString prints it
    int port;
  } const cases[] = {
      {"localhost", 1, NA_LOOPBACK, "loopback", 0},
      {"localhost:27960", 1, NA_IP, "127.0.0.1", 27960},  // the host part goes to the resolver
      {"[::1]:27961", 1, NA_IP6, "::1", 27961},
      {"::1", 2, NA_IP6, "::1", 27960},
      {"[::1]", 2, NA_IP6, "::1", 27960},
      {"[::1]27961", 2, NA_IP6, "::1", 27960},  // a port only directly after "]:"
      {"10.0.0.1:0", 1, NA_IP, "10.0.0.1", 0},
      {"10.0.0.1", 2, NA_IP, "10.0.0.1", 27960},
      {"192.168.1.2:99999", 1, NA_IP, "192.168.1.2", 34463},  // the port is taken as 16 bits
      {"fe80::1:2:3:4", 2, NA_IP6, "fe80::1:2:3:4", 27960},
  };
  for (const Case &c : cases) {
    netadr_t a;
    memset(&a, 0xcc, sizeof(a));
    testing::internal::CaptureStdout();
    int result = NET_StringToAdr(c.text, &a, NA_UNSPEC);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(a.type, c.type) << c.text;
    EXPECT_STREQ(NET_AdrToString(a), c.host) << c.text;
    if (c.type != NA_LOOPBACK) EXPECT_EQ(ntohs(a.port), c.port) << c.text;
  }
}

TEST_F(Addresses, FailedParseIsBadAndSaysWhy) {
  for (const char *text : {"no-such-host.invalid", "[::gg]:5", "300.1.2.3"}) {
    netadr_t a;
    testing::internal::CaptureStdout();
    EXPECT_EQ(NET_StringToAdr(text, &a, NA_UNSPEC), 0) << text;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.type, NA_BAD) << text;
    EXPECT_TRUE(Contains(out, "Sys_StringToSockaddr: Error resolving ")) << out;
  }
  // a family asked for that the text does not have
  netadr_t a;
  testing::internal::CaptureStdout();
  EXPECT_EQ(NET_StringToAdr("::1", &a, NA_IP), 0);
  testing::internal::GetCapturedStdout();
}

TEST_F(Addresses, PrintingEveryType) {
  netadr_t a;
  memset(&a, 0, sizeof(a));
  struct Case {
    netadrtype_t type;
    const char *text;
  } const fixed[] = {{NA_LOOPBACK, "loopback"}, {NA_BOT, "bot"}, {NA_BAD, "bad"}, {NA_BROADCAST, "broadcast"},
                     {NA_MULTICAST6, "multicast6"}, {NA_UNSPEC, "unspec"}};
  // a previous peer never shows through for the types without a host
  NET_AdrToString(Ip4("10.9.8.7", 1));
  NET_AdrToStringwPort(Ip4("10.9.8.7", 1));
  for (const Case &c : fixed) {
    a.type = c.type;
    EXPECT_STREQ(NET_AdrToString(a), c.text);
    EXPECT_STREQ(NET_AdrToStringwPort(a), c.text);
  }
  EXPECT_STREQ(NET_AdrToStringwPort(Ip4("10.1.2.3", 27960)), "10.1.2.3:27960");
  EXPECT_STREQ(NET_AdrToStringwPort(Ip6("2001:db8::5", 1)), "[2001:db8::5]:1");

  // the longest IPv6 text with brackets and port is cut, not written past the buffer
  netadr_t longest = Ip6("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 65535);
  const char *s = NET_AdrToStringwPort(longest);
  EXPECT_LT(strlen(s), (size_t)NET_ADDRSTRMAXLEN);
  EXPECT_EQ(s[0], '[');
}

TEST_F(Addresses, CompareWithMasks) {
  const netadr_t a = Ip4("10.1.2.3", 1), b = Ip4("10.1.200.9", 2);
  EXPECT_TRUE(NET_CompareBaseAdrMask(a, b, 16));
  EXPECT_FALSE(NET_CompareBaseAdrMask(a, b, 17));
  EXPECT_FALSE(NET_CompareBaseAdrMask(a, b, 40));  // outside 0-32: the whole address
  EXPECT_TRUE(NET_CompareBaseAdrMask(a, Ip4("10.1.2.3", 9), 40));
  EXPECT_TRUE(NET_CompareBaseAdrMask(a, b, 0));

  const netadr_t c = Ip6("2001:db8::1", 1), d = Ip6("2001:db8:8000::1", 1);
  EXPECT_TRUE(NET_CompareBaseAdrMask(c, d, 32));
  EXPECT_FALSE(NET_CompareBaseAdrMask(c, d, 33));
  EXPECT_FALSE(NET_CompareBaseAdrMask(c, d, 200));

  EXPECT_FALSE(NET_CompareBaseAdr(a, c));  // types differ
  EXPECT_TRUE(NET_CompareBaseAdr(Loopback(), Loopback()));
  EXPECT_TRUE(NET_CompareBaseAdr(a, Ip4("10.1.2.3", 7)));
  EXPECT_FALSE(NET_CompareAdr(a, Ip4("10.1.2.3", 7)));  // the port counts here
  EXPECT_TRUE(NET_CompareAdr(a, Ip4("10.1.2.3", 1)));

  netadr_t bot;
  memset(&bot, 0, sizeof(bot));
  bot.type = NA_BOT;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(NET_CompareBaseAdr(bot, bot));
  EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), "NET_CompareBaseAdr: bad address type\n"));
}

TEST_F(Addresses, LocalNetworkTable) {
  // the namespace has only loopback, so no interface subnet widens the rule
  testing::internal::CaptureStdout();
  NET_Config(brtrue);
  testing::internal::GetCapturedStdout();
  struct Case {
    netadr_t a;
    bool lan;
  } const cases[] = {
      {Ip4("10.200.1.1", 1), true},  {Ip4("127.3.4.5", 1), true},    {Ip4("172.16.0.1", 1), true},
      {Ip4("172.31.0.1", 1), true},  {Ip4("172.32.0.1", 1), false},  {Ip4("172.15.0.1", 1), false},
      {Ip4("192.168.9.9", 1), true}, {Ip4("192.169.0.1", 1), false}, {Ip4("8.8.8.8", 1), false},
      {Ip6("fe80::1", 1), true},     {Ip6("febf::1", 1), true},      {Ip6("fec0::1", 1), false},
      {Ip6("fc00::1", 1), true},     {Ip6("fd12::1", 1), true},      {Ip6("2001:db8::1", 1), false},
      {Ip6("::1", 1), true},  // loopback's own interface address
      {Loopback(), true},
  };
  for (const Case &c : cases) EXPECT_EQ(Sys_IsLANAddress(c.a) != brfalse, c.lan) << NET_AdrToString(c.a);
}

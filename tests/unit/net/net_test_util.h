// net_test_util.h: helpers of the network tests: a private network namespace
// with only loopback up (every CTest entry is its own process, so the
// namespace never outlives its test), peer sockets and address shortcuts.
#pragma once

#include "msg/msg_test_util.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

// Moves this process into a new network namespace and brings loopback up.
inline void EnterNetworkNamespace(void) {
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET): " << strerror(errno);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  strcpy(ifr.ifr_name, "lo");
  ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
  ifr.ifr_flags |= IFF_UP;
  ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0);
  close(s);
  usleep(50 * 1000);  // ::1 becomes usable once duplicate detection lets it
}

inline netadr_t Ip4(const char *host, int port) {
  netadr_t a;
  memset(&a, 0, sizeof(a));
  a.type = NA_IP;
  inet_pton(AF_INET, host, a.ip);
  a.port = htons((unsigned short)port);
  return a;
}

inline netadr_t Ip6(const char *host, int port) {
  netadr_t a;
  memset(&a, 0, sizeof(a));
  a.type = NA_IP6;
  inet_pton(AF_INET6, host, a.ip6);
  a.port = htons((unsigned short)port);
  return a;
}

inline netadr_t Loopback(void) {
  netadr_t a;
  memset(&a, 0, sizeof(a));
  a.type = NA_LOOPBACK;
  return a;
}

// A UDP socket of the test itself, bound to 127.0.0.1 at a port the system picks.
struct PeerSocket {
  int fd = -1;
  int port = 0;
  PeerSocket() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (struct sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    struct timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~PeerSocket() {
    if (fd >= 0) close(fd);
  }
  void SendTo(int toPort, const std::vector<byte> &data) const {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)toPort);
    sendto(fd, data.data(), data.size(), 0, (struct sockaddr *)&a, sizeof(a));
  }
  // One datagram (empty after the 2-second time-out); *fromPort gets its sender's port.
  std::vector<byte> Receive(int *fromPort = nullptr) const {
    std::vector<byte> buf(65536);
    struct sockaddr_in a;
    socklen_t len = sizeof(a);
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, (struct sockaddr *)&a, &len);
    buf.resize(n > 0 ? (size_t)n : 0);
    if (fromPort) *fromPort = ntohs(a.sin_port);
    return buf;
  }
};

// Polls the engine's sockets until a datagram arrives or `msec` pass.
inline bool WaitForPacket(netadr_t *from, msg_t *msg, int msec = 2000) {
  const int start = Sys_Milliseconds();
  while (Sys_Milliseconds() - start < msec) {
    if (Sys_GetPacket(from, msg)) return true;
    usleep(1000);
  }
  return false;
}

// net_ip.cpp: the engine's only contact with the system's network: address
// parsing, printing and comparison, the IPv4 and IPv6 UDP sockets, the IPv6
// multicast group of local server discovery, the SOCKS5 relay and the list
// of local interfaces.
// Owns every socket, the interface list and the network settings. Sockets
// are non-blocking; only NET_Sleep and the proxy handshake (with a time-out)
// wait. Every datagram and proxy answer is bounds-checked. Main thread only.
#include "brcommon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// ---- types and state
typedef struct {
  char ifname[IF_NAMESIZE];
  netadrtype_t type;
  // Kept beside type because each serves another comparison: family picks the sockaddr size for
  // the system calls, type is matched against a netadr_t.
  sa_family_t family;
  // Storage-sized so that either family fits. NET_GetLocalAddress fills just the leading
  // sockaddr_in or sockaddr_in6 and leaves the rest zero.
  struct sockaddr_storage addr;
  struct sockaddr_storage netmask;
} nip_localaddr_t;

// A set of bits: NET_ENABLEV4 and NET_ENABLEV6 open the two families, NET_PRIOV6 orders name
// lookups, NET_DISABLEMCAST stops multicast; 0 turns networking off. Null until NET_GetCvars has
// run, which is why some readers test the pointer first.
static cvar_t *net_enabled;
static cvar_t *net_socksEnabled, *net_socksServer, *net_socksPort, *net_socksUsername, *net_socksPassword;
static cvar_t *net_ip, *net_ip6, *net_port, *net_port6;
static cvar_t *net_mcast6addr, *net_mcast6iface;

// For all four descriptors -1 means closed, and code that closes one puts -1 back.
static int ip_socket = -1;
static int ip6_socket = -1;
// Either a socket of its own or the same descriptor as ip6_socket. Compare the two before closing
// or reading, or one descriptor is handled twice.
static int multicast6_socket = -1;
static int socks_socket = -1;
// The address ip6_socket was bound to; NET_JoinMulticast6 reads it to decide whether that socket
// can also receive the group's traffic.
static struct sockaddr_in6 boundto;
// Group address and interface index, filled by NET_SetMulticast6. It is used to join and leave,
// and it is also the destination of every NA_MULTICAST6 packet.
static struct ipv6_mreq curgroup;
// True only once the whole proxy handshake has succeeded. Both Sys_SendPacket and Sys_GetPacket
// switch to the proxy's framing on it.
static brboolean usingSocks;
static struct sockaddr_in socksRelayAddr;
// Holds the 10-byte proxy header and the datagram behind it, so the largest payload is
// SOCKS_BUF_SIZE - 10.
static byte socksBuf[SOCKS_BUF_SIZE];
// The state NET_Config last applied, not the state of the sockets: it stays true even if no port
// could be bound.
static brboolean networkingEnabled;

// Only the first numIP entries are valid; the list is rebuilt each time NET_OpenIP runs.
static nip_localaddr_t localIP[MAX_IPS];
static int numIP;

// ---- conversions
const char *NET_ErrorString(void) { return strerror(errno); }

// Ports in a netadr_t are already in network byte order, so they are copied without conversion. A
// type not handled here leaves the output untouched, so callers clear it first; they also pass a
// sockaddr_storage, since the IPv6 form is larger than a plain sockaddr.
static void NetadrToSockadr(const netadr_t *a, struct sockaddr *s) {
  if (a->type == NA_BROADCAST) {
    struct sockaddr_in *s4 = (struct sockaddr_in *)s;
    memset(s4, 0, sizeof(*s4));
    s4->sin_family = AF_INET;
    s4->sin_port = a->port;
    s4->sin_addr.s_addr = INADDR_BROADCAST;
  } else if (a->type == NA_IP) {
    struct sockaddr_in *s4 = (struct sockaddr_in *)s;
    memset(s4, 0, sizeof(*s4));
    s4->sin_family = AF_INET;
    memcpy(&s4->sin_addr, a->ip, 4);
    s4->sin_port = a->port;
  } else if (a->type == NA_IP6) {
    struct sockaddr_in6 *s6 = (struct sockaddr_in6 *)s;
    memset(s6, 0, sizeof(*s6));
    s6->sin6_family = AF_INET6;
    memcpy(&s6->sin6_addr, a->ip6, 16);
    s6->sin6_port = a->port;
    // A link-local address such as fe80::1 is ambiguous without the interface it belongs to, so
    // the scope has to survive the round trip.
    s6->sin6_scope_id = (uint32_t)a->scope_id;
  } else if (a->type == NA_MULTICAST6) {
    struct sockaddr_in6 *s6 = (struct sockaddr_in6 *)s;
    memset(s6, 0, sizeof(*s6));
    s6->sin6_family = AF_INET6;
    // The host part comes from curgroup, not from the netadr_t: a caller supplies just the type
    // and the port.
    s6->sin6_addr = curgroup.ipv6mr_multiaddr;
    s6->sin6_port = a->port;
  }
}

// The inverse of NetadrToSockadr. It writes only the fields of the family found, and for any other
// family it changes nothing, so the caller decides what the remaining fields hold.
static void SockadrToNetadr(const struct sockaddr *s, netadr_t *a) {
  if (s->sa_family == AF_INET) {
    const struct sockaddr_in *s4 = (const struct sockaddr_in *)s;
    a->type = NA_IP;
    memcpy(a->ip, &s4->sin_addr, 4);
    a->port = s4->sin_port;
  } else if (s->sa_family == AF_INET6) {
    const struct sockaddr_in6 *s6 = (const struct sockaddr_in6 *)s;
    a->type = NA_IP6;
    memcpy(a->ip6, &s6->sin6_addr, 16);
    a->port = s6->sin6_port;
    a->scope_id = s6->sin6_scope_id;
  }
}

// Returns the first match in the resolver's own order, or null. The result points into the
// resolver's list and dies with freeaddrinfo.
static const struct addrinfo *SearchAddrInfo(const struct addrinfo *hints, sa_family_t family) {
  for (; hints; hints = hints->ai_next)
    if (hints->ai_family == family) return hints;
  return nullptr;
}

// Resolves a host name or numeric address. With AF_UNSPEC the family is chosen by net_enabled;
// otherwise only the requested one is accepted. Failures are printed here, so callers need not
// report them. The lookup can wait on the system's resolver.
static brboolean Sys_StringToSockaddr(const char *s, struct sockaddr *sadr, int sadr_len, sa_family_t family) {
  struct addrinfo hints;
  struct addrinfo *res = nullptr;
  memset(sadr, 0, 16);
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = family;
  // Without a socket type the resolver would list the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;

  int retval = getaddrinfo(s, nullptr, &hints, &res);
  if (retval) {
    Com_Printf(Trans_Gettext("Sys_StringToSockaddr: Error resolving %s: %s\n"), s, gai_strerror(retval));
    return brfalse;
  }
  const struct addrinfo *search = nullptr;
  if (family == AF_UNSPEC) {
    // Names can be resolved before the settings are registered; both families are then allowed.
    const int enabled = net_enabled ? net_enabled->integer : NET_ENABLEV4 | NET_ENABLEV6;
    // The preferred family is tried first and the other is a fallback, each only if enabled. With
    // NET_PRIOV6 and both families on, a host that has just an IPv4 address still resolves to it.
    if (enabled & NET_PRIOV6) {
      if (enabled & NET_ENABLEV6) search = SearchAddrInfo(res, AF_INET6);
      if (!search && (enabled & NET_ENABLEV4)) search = SearchAddrInfo(res, AF_INET);
    } else {
      if (enabled & NET_ENABLEV4) search = SearchAddrInfo(res, AF_INET);
      if (!search && (enabled & NET_ENABLEV6)) search = SearchAddrInfo(res, AF_INET6);
    }
  } else {
    search = SearchAddrInfo(res, family);
  }
  if (!search) {
    Com_Printf(Trans_Gettext("Sys_StringToSockaddr: Error resolving %s: No address of required type found.\n"), s);
    freeaddrinfo(res);
    return brfalse;
  }
  // Copies no more than the caller's buffer holds; an IPv6 result is longer than an IPv4 one.
  int len = (int)search->ai_addrlen < sadr_len ? (int)search->ai_addrlen : sadr_len;
  memcpy(sadr, search->ai_addr, (size_t)len);
  freeaddrinfo(res);
  return brtrue;
}

brboolean Sys_StringToAdr(const char *s, netadr_t *a, netadrtype_t family) {
  struct sockaddr_storage sadr;
  // Any type other than NA_IP and NA_IP6 becomes AF_UNSPEC, which leaves the choice of family to
  // net_enabled.
  sa_family_t fam = family == NA_IP ? AF_INET : family == NA_IP6 ? AF_INET6 : AF_UNSPEC;
  if (!Sys_StringToSockaddr(s, (struct sockaddr *)&sadr, sizeof(sadr), fam)) return brfalse;
  SockadrToNetadr((struct sockaddr *)&sadr, a);
  return brtrue;
}

// ---- addresses
int NET_StringToAdr(const char *s, netadr_t *a, netadrtype_t family) {
  // A private copy, because the parsing below cuts the string in place with terminators.
  char base[1024];
  // Handled without the resolver: this name means the in-process loopback, not 127.0.0.1. The port
  // stays 0 and the result is 1.
  if (!strcmp(s, "localhost")) {
    memset(a, 0, sizeof(*a));
    a->type = NA_LOOPBACK;
    return 1;
  }
  Br_strncpyz(base, s, sizeof(base));

  char *search = base;
  char *port = nullptr;
  if (*base == '[' || Br_CountChar(base, ':') > 1) {
    // IPv6: the port follows only a closing bracket directly
    char *close = strchr(base, ']');
    if (close) {
      *close = '\0';
      if (close[1] == ':') port = close + 2;
    }
    // Steps over the opening bracket, which the resolver would not accept.
    if (*base == '[') search = base + 1;
  } else {
    char *colon = strchr(base, ':');
    if (colon) {
      *colon = '\0';
      port = colon + 1;
    }
  }

  // Must come before the port is stored: the conversion writes the port field too, and would
  // overwrite it with the resolver's 0.
  if (!Sys_StringToAdr(search, a, family)) {
    a->type = NA_BAD;
    return 0;
  }
  if (port) {
    a->port = htons((unsigned short)atoi(port));
    return 1;
  }
  a->port = htons(PORT_SERVER);
  // The result tells the cases apart: 0 is a failure, 1 an address complete as given, 2 an address
  // whose port was filled in with the default.
  return 2;
}

// Types without a numeric host get a fixed text, never the previous result.
static const char *FixedAdrText(netadrtype_t type) {
  // Null means that the type has a numeric host and the caller must format it.
  switch (type) {
    case NA_LOOPBACK: return "loopback";
    case NA_BOT: return "bot";
    case NA_BAD: return "bad";
    case NA_BROADCAST: return "broadcast";
    case NA_MULTICAST6: return "multicast6";
    case NA_UNSPEC: return "unspec";
    default: return nullptr;
  }
}

// Meant for NA_IP and NA_IP6, the types its callers pass on once FixedAdrText has returned null. A
// failed conversion yields an empty string, so the output is terminated either way.
static void NumericHost(const netadr_t *a, char *out, int size) {
  struct sockaddr_storage sadr;
  memset(&sadr, 0, sizeof(sadr));
  NetadrToSockadr(a, (struct sockaddr *)&sadr);
  socklen_t len = a->type == NA_IP ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
  // NI_NUMERICHOST formats the address without a reverse name lookup, which could stall the frame.
  if (getnameinfo((struct sockaddr *)&sadr, len, out, (socklen_t)size, nullptr, 0, NI_NUMERICHOST)) out[0] = '\0';
}

// The result lives in one static buffer that the next call overwrites. Copy it before converting a
// second address, or both will show the same text.
const char *NET_AdrToString(netadr_t a) {
  static char s[NET_ADDRSTRMAXLEN];
  const char *fixed = FixedAdrText(a.type);
  if (fixed) Br_strncpyz(s, fixed, sizeof(s));
  else NumericHost(&a, s, sizeof(s));
  return s;
}

const char *NET_AdrToStringwPort(netadr_t a) {
  // Separate from the buffer in NET_AdrToString, so one result of each function can be used in the
  // same print call.
  static char s[NET_ADDRSTRMAXLEN];
  char host[NET_ADDRSTRMAXLEN];
  const char *fixed = FixedAdrText(a.type);
  if (fixed) {
    Br_strncpyz(s, fixed, sizeof(s));
    return s;
  }
  NumericHost(&a, host, sizeof(host));
  // bounded: a scoped IPv6 host with brackets and port can outgrow the buffer
  if (a.type == NA_IP) Com_sprintf(s, sizeof(s), "%s:%lu", host, (unsigned long)ntohs(a.port));
  else Com_sprintf(s, sizeof(s), "[%s]:%lu", host, (unsigned long)ntohs(a.port));
  return s;
}

// Compares the leading netmask bits and ignores ports. A count outside the family's range means
// the whole address, which is how NET_CompareBaseAdr uses -1; a count of 0 matches any two
// addresses of the same IP type.
brboolean NET_CompareBaseAdrMask(netadr_t a, netadr_t b, int netmask) {
  if (a.type != b.type) return brfalse;
  if (a.type == NA_LOOPBACK) return brtrue;

  const byte *addra, *addrb;
  if (a.type == NA_IP) {
    addra = a.ip;
    addrb = b.ip;
    if (netmask < 0 || netmask > 32) netmask = 32;
  } else if (a.type == NA_IP6) {
    addra = a.ip6;
    addrb = b.ip6;
    if (netmask < 0 || netmask > 128) netmask = 128;
  } else {
    Com_Printf(Trans_Gettext("NET_CompareBaseAdr: bad address type\n"));
    return brfalse;
  }
  const int whole = netmask >> 3;
  if (memcmp(addra, addrb, (size_t)whole)) return brfalse;
  const int bits = netmask & 7;
  // This test also guards the index: with a full mask whole equals the address length, and
  // addra[whole] would be past its end.
  if (bits) {
    const byte cmpmask = (byte)((1 << bits) - 1) << (8 - bits);
    if ((addra[whole] & cmpmask) != (addrb[whole] & cmpmask)) return brfalse;
  }
  return brtrue;
}

brboolean NET_CompareBaseAdr(netadr_t a, netadr_t b) { return NET_CompareBaseAdrMask(a, b, -1); }

brboolean NET_CompareAdr(netadr_t a, netadr_t b) {
  if (!NET_CompareBaseAdr(a, b)) return brfalse;
  // Both ports are in network order, so they compare directly. The other type that gets this far
  // is loopback, which has no port to tell peers apart.
  if (a.type == NA_IP || a.type == NA_IP6) return a.port == b.port ? brtrue : brfalse;
  return brtrue;
}

brboolean NET_IsLocalAddress(netadr_t a) { return a.type == NA_LOOPBACK ? brtrue : brfalse; }

// Tests the reserved private ranges first, then the subnets of this machine's own interfaces. With
// an empty interface list only the fixed ranges count.
brboolean Sys_IsLANAddress(netadr_t a) {
  if (a.type == NA_LOOPBACK) return brtrue;
  if (a.type == NA_IP) {
    if (a.ip[0] == 10 || a.ip[0] == 127) return brtrue;
    // Covers 172.16 to 172.31: the upper four bits of 16 and 31 both give 16, while 32 gives 32.
    if (a.ip[0] == 172 && (a.ip[1] & 0xf0) == 16) return brtrue;
    if (a.ip[0] == 192 && a.ip[1] == 168) return brtrue;
  } else if (a.type == NA_IP6) {
    // fe80::/10, the link-local range: the second byte counts with its top two bits only.
    if (a.ip6[0] == 0xfe && (a.ip6[1] & 0xc0) == 0x80) return brtrue;
    // fc00::/7, the unique local range: clearing the lowest bit makes 0xfc and 0xfd equal.
    if ((a.ip6[0] & 0xfe) == 0xfc) return brtrue;
  }

  for (int i = 0; i < numIP; i++) {
    // Entries are NA_IP or NA_IP6, so this also rejects other address types and makes the else
    // branch below surely IPv6.
    if (localIP[i].type != a.type) continue;
    const byte *addr, *mask, *cmp;
    int n;
    if (a.type == NA_IP) {
      addr = (const byte *)&((struct sockaddr_in *)&localIP[i].addr)->sin_addr;
      mask = (const byte *)&((struct sockaddr_in *)&localIP[i].netmask)->sin_addr;
      cmp = a.ip;
      n = 4;
    } else {
      addr = (const byte *)&((struct sockaddr_in6 *)&localIP[i].addr)->sin6_addr;
      mask = (const byte *)&((struct sockaddr_in6 *)&localIP[i].netmask)->sin6_addr;
      cmp = a.ip6;
      n = 16;
    }
    brboolean differed = brfalse;
    for (int k = 0; k < n; k++)
      if ((addr[k] & mask[k]) != (cmp[k] & mask[k])) differed = brtrue;
    if (!differed) return brtrue;
  }
  return brfalse;
}

// ---- interfaces
void Sys_ShowIP(void) {
  char addrbuf[NET_ADDRSTRMAXLEN];
  for (int i = 0; i < numIP; i++) {
    // The length has to match the family, or getnameinfo refuses the address.
    socklen_t len = localIP[i].family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    if (getnameinfo((struct sockaddr *)&localIP[i].addr, len, addrbuf, sizeof(addrbuf), nullptr, 0, NI_NUMERICHOST))
      addrbuf[0] = '\0';
    if (localIP[i].type == NA_IP) Com_Printf(Trans_Gettext("IP: %s\n"), addrbuf);
    else if (localIP[i].type == NA_IP6) Com_Printf(Trans_Gettext("IP6: %s\n"), addrbuf);
  }
}

static void NET_GetLocalAddress(void) {
  struct ifaddrs *ifap;
  // Cleared before the query, so that a failure leaves an empty list and not a stale one.
  numIP = 0;
  if (getifaddrs(&ifap)) {
    Com_Printf(Trans_Gettext("NET_GetLocalAddress: Unable to get list of network interfaces: %s\n"),
               NET_ErrorString());
    return;
  }
  for (struct ifaddrs *search = ifap; search && numIP < MAX_IPS; search = search->ifa_next) {
    // The system may list interfaces without an address or a netmask, so both pointers are tested
    // before they are read.
    if (!(search->ifa_flags & IFF_UP) || !search->ifa_name || !search->ifa_addr || !search->ifa_netmask) continue;
    sa_family_t family = search->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // The mask is copied with the size of the address's family, so it must be of that family.
    if (search->ifa_netmask->sa_family != family) continue;
    nip_localaddr_t *l = &localIP[numIP++];
    memset(l, 0, sizeof(*l));
    Br_strncpyz(l->ifname, search->ifa_name, sizeof(l->ifname));
    l->type = family == AF_INET ? NA_IP : NA_IP6;
    l->family = family;
    size_t len = family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    // Deep copies: the system's list is freed below and localIP must not point into it.
    memcpy(&l->addr, search->ifa_addr, len);
    memcpy(&l->netmask, search->ifa_netmask, len);
  }
  freeifaddrs(ifap);
  Sys_ShowIP();
}

// ---- sockets
static int NET_IPSocket(const char *net_interface, int port, int *err) {
  struct sockaddr_in address;
  int i = 1;
  *err = 0;
  if (net_interface) Com_Printf(Trans_Gettext("Opening IP socket: %s:%i\n"), net_interface, port);
  else Com_Printf(Trans_Gettext("Opening IP socket: 0.0.0.0:%i\n"), port);

  int newsocket = socket(PF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (newsocket < 0) {
    *err = errno;
    Com_Printf(Trans_Gettext("WARNING: NET_IPSocket: socket: %s\n"), NET_ErrorString());
    return -1;
  }
  // Sys_GetPacket tries the sockets in turn and relies on an empty one returning at once. A
  // blocking socket would stop the main thread, so this failure gives the socket up.
  if (ioctl(newsocket, FIONBIO, &i) == -1) {
    *err = errno;
    Com_Printf(Trans_Gettext("WARNING: NET_IPSocket: ioctl FIONBIO: %s\n"), NET_ErrorString());
    close(newsocket);
    return -1;
  }
  // The system refuses to send to the broadcast address without this option. Ordinary traffic does
  // not need it, so a failure only warns.
  if (setsockopt(newsocket, SOL_SOCKET, SO_BROADCAST, &i, sizeof(i)) == -1)
    Com_Printf(Trans_Gettext("WARNING: NET_IPSocket: setsockopt SO_BROADCAST: %s\n"), NET_ErrorString());

  if (!net_interface || !net_interface[0]) {
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = INADDR_ANY;
  } else if (!Sys_StringToSockaddr(net_interface, (struct sockaddr *)&address, sizeof(address), AF_INET)) {
    // No system call failed here, so *err stays 0; it carries an errno only from the socket calls.
    close(newsocket);
    return -1;
  }
  // Set after the address is resolved, because the resolver overwrites the whole structure. A port
  // of -1 becomes 0, which lets the system choose one.
  address.sin_port = port == -1 ? 0 : htons((unsigned short)port);

  if (bind(newsocket, (struct sockaddr *)&address, sizeof(address)) == -1) {
    *err = errno;
    Com_Printf(Trans_Gettext("WARNING: NET_IPSocket: bind: %s\n"), NET_ErrorString());
    close(newsocket);
    return -1;
  }
  return newsocket;
}

// The IPv6 counterpart of NET_IPSocket, without broadcast, which IPv6 does not have. On success
// bindto, if given, receives the address passed to bind; on failure it is left alone.
static int NET_IP6Socket(const char *net_interface, int port, struct sockaddr_in6 *bindto, int *err) {
  struct sockaddr_in6 address;
  int i = 1;
  *err = 0;
  if (net_interface) {
    if (strchr(net_interface, ':')) Com_Printf(Trans_Gettext("Opening IP6 socket: [%s]:%i\n"), net_interface, port);
    else Com_Printf(Trans_Gettext("Opening IP6 socket: %s:%i\n"), net_interface, port);
  } else {
    Com_Printf(Trans_Gettext("Opening IP6 socket: [::]:%i\n"), port);
  }

  int newsocket = socket(PF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (newsocket < 0) {
    *err = errno;
    Com_Printf(Trans_Gettext("WARNING: NET_IP6Socket: socket: %s\n"), NET_ErrorString());
    return -1;
  }
  if (ioctl(newsocket, FIONBIO, &i) == -1) {
    *err = errno;
    Com_Printf(Trans_Gettext("WARNING: NET_IP6Socket: ioctl FIONBIO: %s\n"), NET_ErrorString());
    close(newsocket);
    return -1;
  }
  // Keeps the socket off IPv4. Otherwise one bound to :: could also claim the IPv4 port, and the
  // IPv4 socket, opened later and by default on the same port number, would fail to bind.
  if (setsockopt(newsocket, IPPROTO_IPV6, IPV6_V6ONLY, &i, sizeof(i)) == -1)
    Com_Printf("WARNING: NET_IP6Socket: setsockopt IPV6_V6ONLY: %s\n", NET_ErrorString());

  if (!net_interface || !net_interface[0]) {
    memset(&address, 0, sizeof(address));
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
  } else if (!Sys_StringToSockaddr(net_interface, (struct sockaddr *)&address, sizeof(address), AF_INET6)) {
    close(newsocket);
    return -1;
  }
  address.sin6_port = port == -1 ? 0 : htons((unsigned short)port);

  if (bind(newsocket, (struct sockaddr *)&address, sizeof(address)) == -1) {
    *err = errno;
    Com_Printf(Trans_Gettext("WARNING: NET_IP6Socket: bind: %s\n"), NET_ErrorString());
    close(newsocket);
    return -1;
  }
  if (bindto) *bindto = address;
  return newsocket;
}

// Prepares curgroup but joins nothing; NET_JoinMulticast6 does that later and depends on this
// having run.
static void NET_SetMulticast6(void) {
  struct sockaddr_in6 addr;
  if (!*net_mcast6addr->string ||
      !Sys_StringToSockaddr(net_mcast6addr->string, (struct sockaddr *)&addr, sizeof(addr), AF_INET6)) {
    Com_Printf(Trans_Gettext("WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to "
                             "a sane value.\n"),
               net_mcast6addr->name);
    // Adds the disabling bit and keeps the others, so unicast goes on while join and multicast
    // sends stop.
    Cvar_SetValue(net_enabled->name, (float)(net_enabled->integer | NET_DISABLEMCAST));
    return;
  }
  memcpy(&curgroup.ipv6mr_multiaddr, &addr.sin6_addr, sizeof(curgroup.ipv6mr_multiaddr));
  // Index 0 leaves the choice of interface to the system; an unknown interface name gives 0 as
  // well.
  curgroup.ipv6mr_interface = *net_mcast6iface->string ? if_nametoindex(net_mcast6iface->string) : 0;
}

void NET_JoinMulticast6(void) {
  int err;
  // Repeated calls are harmless: an existing membership, a closed IPv6 socket or disabled
  // multicast ends the call here.
  if (ip6_socket == -1 || multicast6_socket != -1 || (net_enabled->integer & NET_DISABLEMCAST)) return;

  // A socket bound to :: or to a multicast address can receive the group's datagrams itself. One
  // bound to a single unicast address would not see them, so a second socket is bound to the group
  // address on the same port.
  if (IN6_IS_ADDR_MULTICAST(&boundto.sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&boundto.sin6_addr)) {
    multicast6_socket = ip6_socket;
  } else {
    // NET_IP6Socket expects the port in host order, while boundto holds it in network order.
    multicast6_socket = NET_IP6Socket(net_mcast6addr->string, ntohs(boundto.sin6_port), nullptr, &err);
    if (multicast6_socket == -1) multicast6_socket = ip6_socket;
  }

  if (curgroup.ipv6mr_interface) {
    if (setsockopt(multicast6_socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &curgroup.ipv6mr_interface,
                   sizeof(curgroup.ipv6mr_interface)) < 0) {
      Com_Printf(Trans_Gettext("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s\n"), NET_ErrorString());
      // A separate socket is of no use without its interface and is given up. The shared one
      // carries the normal IPv6 traffic and must stay open, so the join is still tried on it.
      if (multicast6_socket != ip6_socket) {
        close(multicast6_socket);
        multicast6_socket = -1;
        return;
      }
    }
  }
  if (setsockopt(multicast6_socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &curgroup, sizeof(curgroup))) {
    Com_Printf(Trans_Gettext("NET_JoinMulticast6: Couldn't join multicast group: %s\n"), NET_ErrorString());
    // The same distinction as above: only a socket opened for the group may be closed here.
    if (multicast6_socket != ip6_socket) {
      close(multicast6_socket);
      multicast6_socket = -1;
    }
  }
}

void NET_LeaveMulticast6(void) {
  if (multicast6_socket == -1) return;
  // Closing a separate socket ends its membership by itself. The shared socket stays open for
  // unicast, so it has to leave the group explicitly.
  if (multicast6_socket != ip6_socket) close(multicast6_socket);
  else setsockopt(multicast6_socket, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &curgroup, sizeof(curgroup));
  multicast6_socket = -1;
}

// ---- the SOCKS5 proxy
static void CloseSocks(void) {
  // Also called when no proxy is in use, so it tests for an open socket. Every failed handshake
  // step ends here, which leaves traffic going out directly.
  if (socks_socket != -1) close(socks_socket);
  socks_socket = -1;
  usingSocks = brfalse;
}

static brboolean SocksSend(const byte *buf, int len) {
  // MSG_NOSIGNAL turns a connection closed by the proxy into an error result instead of a signal
  // that would end the process. A partial send counts as a failure too.
  if (send(socks_socket, buf, (size_t)len, MSG_NOSIGNAL) != len) {
    Com_Printf(Trans_Gettext("NET_OpenSocks: send: %s\n"), NET_ErrorString());
    return brfalse;
  }
  return brtrue;
}

// One answer of at most SOCKS_EXCHANGE_SIZE bytes, or -1 (the socket's
// receive time-out makes a silent proxy an error, not a hang).
static int SocksRecv(byte *buf) {
  // A closed connection gives 0, which is not reported here; the length checks in NET_OpenSocks
  // reject it.
  int len = (int)recv(socks_socket, buf, SOCKS_EXCHANGE_SIZE, 0);
  if (len == -1) Com_Printf(Trans_Gettext("NET_OpenSocks: recv: %s\n"), NET_ErrorString());
  return len;
}

// Runs the SOCKS5 handshake over TCP: connect, agree on a method, log in if asked, then request a
// UDP relay for the local port given in host order. The TCP socket is kept open afterwards, since
// the relay ends with that connection.
static void NET_OpenSocks(int port) {
  byte buf[SOCKS_EXCHANGE_SIZE];
  struct sockaddr_in address;
  usingSocks = brfalse;
  Com_Printf(Trans_Gettext("Opening connection to SOCKS server.\n"));

  socks_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socks_socket == -1) {
    Com_Printf(Trans_Gettext("WARNING: NET_OpenSocks: socket: %s\n"), NET_ErrorString());
    return;
  }
  // Splits the milliseconds into whole seconds and microseconds: 1500 would give 1 and 500000.
  struct timeval tv = {SOCKS_TIMEOUT_MSEC / 1000, (SOCKS_TIMEOUT_MSEC % 1000) * 1000};
  setsockopt(socks_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(socks_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));  // also bounds connect

  struct hostent *h = gethostbyname(net_socksServer->string);
  if (!h) {
    Com_Printf(Trans_Gettext("WARNING: NET_OpenSocks: gethostbyname: %s\n"), hstrerror(h_errno));
    CloseSocks();
    return;
  }
  // Guards the copy of exactly 4 address bytes below.
  if (h->h_addrtype != AF_INET || h->h_length != 4) {
    Com_Printf(Trans_Gettext("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n"));
    CloseSocks();
    return;
  }
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  memcpy(&address.sin_addr, h->h_addr_list[0], 4);
  address.sin_port = htons((unsigned short)net_socksPort->integer);
  if (connect(socks_socket, (struct sockaddr *)&address, sizeof(address)) == -1) {
    Com_Printf(Trans_Gettext("NET_OpenSocks: connect: %s\n"), NET_ErrorString());
    CloseSocks();
    return;
  }

  const int ulen = (int)strlen(net_socksUsername->string);
  const int plen = (int)strlen(net_socksPassword->string);
  // Either string alone is enough to offer a login; with both empty only the method without one is
  // offered.
  const brboolean rfc1929 = ulen || plen ? brtrue : brfalse;
  // the sub-negotiation is built in the one exchange buffer: refuse what does not fit
  if (rfc1929 && 3 + ulen + plen > SOCKS_EXCHANGE_SIZE) {
    Com_Printf("NET_OpenSocks: user name and password too long\n");
    CloseSocks();
    return;
  }

  int len;
  // The greeting is the version, the number of methods and the methods themselves: 0 is no
  // authentication, 2 is user name and password. Here both are offered and the proxy picks one.
  buf[0] = 5;
  if (rfc1929) {
    buf[1] = 2;
    buf[2] = 0;
    buf[3] = 2;
    len = 4;
  } else {
    buf[1] = 1;
    buf[2] = 0;
    len = 3;
  }
  if (!SocksSend(buf, len)) return CloseSocks();

  len = SocksRecv(buf);
  if (len == -1) return CloseSocks();
  if (len != 2 || buf[0] != 5) {
    Com_Printf(Trans_Gettext("NET_OpenSocks: bad response\n"));
    return CloseSocks();
  }
  // The branch follows the proxy's choice, not the offer. The login is version 1, then each string
  // behind its length byte: for "ab" and "xyz" the bytes are 1, 2, a, b, 3, x, y, z, which is 3 +
  // 2 + 3 = 8.
  if (buf[1] == 2) {
    buf[0] = 1;
    buf[1] = (byte)ulen;
    memcpy(buf + 2, net_socksUsername->string, (size_t)ulen);
    buf[2 + ulen] = (byte)plen;
    memcpy(buf + 3 + ulen, net_socksPassword->string, (size_t)plen);
    if (!SocksSend(buf, 3 + ulen + plen)) return CloseSocks();
    len = SocksRecv(buf);
    if (len == -1) return CloseSocks();
    if (len != 2 || buf[0] != 1) {
      Com_Printf(Trans_Gettext("NET_OpenSocks: bad response\n"));
      return CloseSocks();
    }
    if (buf[1] != 0) {
      Com_Printf(Trans_Gettext("NET_OpenSocks: authentication failed\n"));
      return CloseSocks();
    }
  } else if (buf[1] != 0) {
    // Method 0 needs no further step and falls through; anything else, such as 255 for no
    // acceptable method, ends the handshake.
    Com_Printf(Trans_Gettext("NET_OpenSocks: request denied\n"));
    return CloseSocks();
  }

  // UDP ASSOCIATE from 0.0.0.0 at our port
  buf[0] = 5;
  // Command 3 is UDP ASSOCIATE, followed by a reserved zero and address type 1 for IPv4.
  buf[1] = 3;
  buf[2] = 0;
  buf[3] = 1;
  memset(buf + 4, 0, 4);
  // The port goes high byte first: 27960 becomes 109 and 56, as 109 * 256 + 56 = 27960.
  buf[8] = (byte)((port >> 8) & 0xff);
  buf[9] = (byte)(port & 0xff);
  if (!SocksSend(buf, 10)) return CloseSocks();

  len = SocksRecv(buf);
  if (len == -1) return CloseSocks();
  // Two bytes are enough to read the status, so a short refusal is still reported with its code.
  // The longer parts are checked step by step below.
  if (len < 2 || buf[0] != 5) {
    Com_Printf(Trans_Gettext("NET_OpenSocks: bad response\n"));
    return CloseSocks();
  }
  if (buf[1] != 0) {
    Com_Printf(Trans_Gettext("NET_OpenSocks: request denied: %i\n"), buf[1]);
    return CloseSocks();
  }
  if (len < 4 || buf[3] != 1) {
    Com_Printf(Trans_Gettext("NET_OpenSocks: relay address is not IPV4: %i\n"), len < 4 ? 0 : buf[3]);
    return CloseSocks();
  }
  // the relay's address and port are bytes 4-9: an answer without them is no answer
  if (len < 10) {
    Com_Printf(Trans_Gettext("NET_OpenSocks: bad response\n"));
    return CloseSocks();
  }
  memset(&socksRelayAddr, 0, sizeof(socksRelayAddr));
  socksRelayAddr.sin_family = AF_INET;
  memcpy(&socksRelayAddr.sin_addr, buf + 4, 4);
  // The bytes arrive in network order, which is what sin_port holds, so no conversion is needed.
  memcpy(&socksRelayAddr.sin_port, buf + 8, 2);
  // 0.0.0.0 means "the proxy's own address"
  if (socksRelayAddr.sin_addr.s_addr == INADDR_ANY) socksRelayAddr.sin_addr = address.sin_addr;
  usingSocks = brtrue;
}

brboolean NET_UsingSocks(void) { return usingSocks; }

// ---- configuration
static void NET_OpenIP(void) {
  int err;
  int port = net_port->integer;
  int port6 = net_port6->integer;

  // Rebuilt before any socket opens, so that Sys_IsLANAddress works with the current interfaces.
  NET_GetLocalAddress();

  if (net_enabled->integer & NET_ENABLEV6) {
    // Walks up from the configured port until a bind succeeds: with 27960 taken, 27961 is tried
    // next. The cvar then gets the port actually bound.
    for (int i = 0; i < NUM_SERVER_PORTS; i++) {
      ip6_socket = NET_IP6Socket(net_ip6->string, port6 + i, &boundto, &err);
      if (ip6_socket != -1) {
        Cvar_SetValue("net_port6", (float)(port6 + i));
        break;
      }
      // Without support for the family in the system no other port can work, so the search ends at
      // once.
      if (err == EAFNOSUPPORT) break;
    }
    if (ip6_socket == -1) Com_Printf(Trans_Gettext("WARNING: Couldn't bind to a v6 ip address.\n"));
  }

  if (net_enabled->integer & NET_ENABLEV4) {
    for (int i = 0; i < NUM_SERVER_PORTS; i++) {
      ip_socket = NET_IPSocket(net_ip->string, port + i, &err);
      if (ip_socket != -1) {
        Cvar_SetValue("net_port", (float)(port + i));
        // Comes after the bind because the relay request must name the port really in use. The
        // proxy serves IPv4 alone.
        if (net_socksEnabled->integer) NET_OpenSocks(port + i);
        break;
      }
      if (err == EAFNOSUPPORT) break;
    }
    if (ip_socket == -1) Com_Printf(Trans_Gettext("WARNING: Couldn't bind to a v4 ip address.\n"));
  }
}

static brboolean NET_GetCvars(void) {
  brboolean modified = brfalse;
  // Pairs each static pointer with its registration, so a new setting needs one row and takes part
  // in the change check automatically.
  struct {
    cvar_t **var;
    const char *name, *value;
    int flags;
  } const table[] = {
      {&net_enabled, "net_enabled", "3", CVF_ARCHIVED | CVF_LATCHED},
      {&net_ip, "net_ip", "0.0.0.0", CVF_LATCHED},
      {&net_ip6, "net_ip6", "::", CVF_LATCHED},
      {&net_port, "net_port", "27960", CVF_LATCHED},
      {&net_port6, "net_port6", "27960", CVF_LATCHED},
      {&net_mcast6addr, "net_mcast6addr", "ff04::5a17:9c3e:2b84:d061", CVF_ARCHIVED | CVF_LATCHED},
      {&net_mcast6iface, "net_mcast6iface", "", CVF_ARCHIVED | CVF_LATCHED},
      {&net_socksEnabled, "net_socksEnabled", "0", CVF_ARCHIVED | CVF_LATCHED},
      {&net_socksServer, "net_socksServer", "", CVF_ARCHIVED | CVF_LATCHED},
      {&net_socksPort, "net_socksPort", "1080", CVF_ARCHIVED | CVF_LATCHED},
      {&net_socksUsername, "net_socksUsername", "", CVF_ARCHIVED | CVF_LATCHED},
      {&net_socksPassword, "net_socksPassword", "", CVF_LATCHED},
  };
  for (const auto &t : table) {
    *t.var = Cvar_Get(t.name, t.value, t.flags);
    // The flags are collected and cleared for the whole table without an early exit. A flag left
    // set would make the next NET_Config restart the network for a change already applied.
    if ((*t.var)->modified) modified = brtrue;
    (*t.var)->modified = brfalse;
  }
  return modified;
}

void NET_Config(brboolean enableNetworking) {
  // Has to run first: it fills the cvar pointers that the next line and the opening code read.
  const brboolean modified = NET_GetCvars();
  if (!net_enabled->integer) enableNetworking = brfalse;

  brboolean stop, start;
  if (enableNetworking == networkingEnabled) {
    // With the state unchanged there is work only if networking is on and a setting changed; then
    // everything is closed and reopened. Otherwise open sockets, and the peers using them, are
    // left alone.
    if (!enableNetworking || !modified) return;
    stop = start = brtrue;
  } else {
    start = enableNetworking;
    stop = enableNetworking ? brfalse : brtrue;
    networkingEnabled = enableNetworking;
  }

  if (stop) {
    if (ip_socket != -1) close(ip_socket);
    ip_socket = -1;
    if (multicast6_socket != -1) {
      // Compared while ip6_socket still holds its descriptor. Clearing ip6_socket first would hide
      // that both are the same, and the descriptor would be closed twice.
      if (multicast6_socket != ip6_socket) close(multicast6_socket);
      multicast6_socket = -1;
    }
    if (ip6_socket != -1) close(ip6_socket);
    ip6_socket = -1;
    CloseSocks();
  }
  if (start && net_enabled->integer) {
    NET_OpenIP();
    // Sets the group address only; the group itself is joined when NET_JoinMulticast6 is called.
    NET_SetMulticast6();
  }
}

void NET_Init(void) {
  NET_Config(brtrue);
  Cmd_AddCommand("net_restart", NET_Restart_f);
}

void NET_Shutdown(void) {
  if (!networkingEnabled) return;
  NET_Config(brfalse);
}

// Restarts only if a setting changed since the last call, or starts networking if it was off.
void NET_Restart_f(void) { NET_Config(brtrue); }

// ---- traffic
static brboolean FromRelay(const struct sockaddr_storage *from) {
  // The view as IPv4 is valid only because the family is tested before the address and port are
  // compared.
  const struct sockaddr_in *f = (const struct sockaddr_in *)from;
  return from->ss_family == AF_INET && f->sin_addr.s_addr == socksRelayAddr.sin_addr.s_addr &&
                 f->sin_port == socksRelayAddr.sin_port
             ? brtrue
             : brfalse;
}

brboolean Sys_GetPacket(netadr_t *net_from, msg_t *net_message) {
  // The third slot stays -1 when multicast shares the IPv6 socket, so that one is not read twice.
  const int sockets[3] = {ip_socket, ip6_socket, multicast6_socket != ip6_socket ? multicast6_socket : -1};
  // Hands over at most one datagram a call, from the first socket that has one, in the order IPv4,
  // IPv6, multicast.
  for (int k = 0; k < 3; k++) {
    if (sockets[k] == -1) continue;
    struct sockaddr_storage from;
    socklen_t fromlen = sizeof(from);
    memset(&from, 0, sizeof(from));
    int ret = (int)recvfrom(sockets[k], net_message->data, (size_t)net_message->maxsize, 0,
                            (struct sockaddr *)&from, &fromlen);
    if (ret == -1) {
      // EAGAIN is just an empty socket, and ECONNRESET concerns an earlier send; neither is worth
      // a message. Either way the next socket gets its turn.
      if (errno != EAGAIN && errno != ECONNRESET) Com_Printf(Trans_Gettext("NET_GetPacket: %s\n"), NET_ErrorString());
      continue;
    }
    memset(net_from, 0, sizeof(*net_from));
    if (k == 0 && usingSocks && FromRelay(&from)) {
      const byte *d = net_message->data;
      // The relay's header is two reserved zeros, a fragment number, the address type, 4 address
      // bytes and 2 port bytes. Fragmented datagrams and types other than IPv4 are refused.
      if (ret < 10 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1) return brfalse;
      net_from->type = NA_IP;
      // The sender becomes the peer named in the header, not the relay, so channels are matched as
      // if the packet had come directly.
      memcpy(net_from->ip, d + 4, 4);
      memcpy(&net_from->port, d + 8, 2);
      net_message->readcount = 10;
    } else {
      SockadrToNetadr((struct sockaddr *)&from, net_from);
      net_message->readcount = 0;
    }
    // The system cuts a datagram that is too long without saying so, so a full buffer may hold a
    // truncated one. The largest accepted size is therefore maxsize - 1.
    if (ret >= net_message->maxsize) {
      Com_Printf(Trans_Gettext("Oversize packet from %s\n"), NET_AdrToStringwPort(*net_from));
      return brfalse;
    }
    net_message->cursize = ret;
    return brtrue;
  }
  return brfalse;
}

void Sys_SendPacket(int length, const void *data, netadr_t to) {
  if (to.type != NA_BROADCAST && to.type != NA_IP && to.type != NA_IP6 && to.type != NA_MULTICAST6)
    Com_Error(ERR_FATAL, "Sys_SendPacket: bad address type");
  // A family that is switched off or could not be bound drops its packets without a message.
  if ((to.type == NA_BROADCAST || to.type == NA_IP) && ip_socket == -1) return;
  if ((to.type == NA_IP6 || to.type == NA_MULTICAST6) && ip6_socket == -1) return;
  if (to.type == NA_MULTICAST6 && net_enabled && (net_enabled->integer & NET_DISABLEMCAST)) return;
  if (length < 0) return;

  struct sockaddr_storage addr;
  memset(&addr, 0, sizeof(addr));
  NetadrToSockadr(&to, (struct sockaddr *)&addr);

  int ret;
  // Only plain IPv4 goes through the proxy; broadcast and IPv6 are sent directly even while it is
  // in use.
  if (usingSocks && to.type == NA_IP) {
    // the frame and the datagram must fit the framing buffer together
    if (length > SOCKS_BUF_SIZE - 10) {
      Com_DPrintf("Sys_SendPacket: %i bytes do not fit the proxy frame\n", length);
      return;
    }
    // Builds the header that Sys_GetPacket takes apart on the way in. It names the final
    // destination, while the datagram itself goes to the relay.
    socksBuf[0] = 0;
    socksBuf[1] = 0;
    socksBuf[2] = 0;
    socksBuf[3] = 1;
    memcpy(socksBuf + 4, &((struct sockaddr_in *)&addr)->sin_addr, 4);
    memcpy(socksBuf + 8, &((struct sockaddr_in *)&addr)->sin_port, 2);
    memcpy(socksBuf + 10, data, (size_t)length);
    ret = (int)sendto(ip_socket, socksBuf, (size_t)length + 10, 0, (struct sockaddr *)&socksRelayAddr,
                      sizeof(socksRelayAddr));
  } else if (addr.ss_family == AF_INET) {
    // The exact structure size is passed, not that of the storage, because it has to suit the
    // socket's family.
    ret = (int)sendto(ip_socket, data, (size_t)length, 0, (struct sockaddr *)&addr, sizeof(struct sockaddr_in));
  } else {
    ret = (int)sendto(ip6_socket, data, (size_t)length, 0, (struct sockaddr *)&addr, sizeof(struct sockaddr_in6));
  }
  if (ret == -1) {
    // A full send buffer is treated like a datagram lost on the way.
    if (errno == EAGAIN) return;
    // A machine without a usable network cannot broadcast; discovery would otherwise print this
    // each time.
    if (errno == EADDRNOTAVAIL && to.type == NA_BROADCAST) return;
    Com_Printf("Sys_SendPacket: %s\n", NET_ErrorString());
  }
}

// Lets a dedicated server wait for traffic instead of spinning; elsewhere it returns at once, so
// the frame loop is not held up.
void NET_Sleep(int msec) {
  if (msec < 0 || !com_dedicated || !com_dedicated->integer) return;
  struct pollfd fds[2];
  int n = 0;
  if (ip_socket != -1) fds[n++] = {ip_socket, POLLIN, 0};
  if (ip6_socket != -1) fds[n++] = {ip6_socket, POLLIN, 0};
  // Without a socket there is nothing to wake the call, and it returns without waiting.
  if (!n) return;
  // The result is not needed: after a packet, a time-out or an interruption, the sockets
  // themselves tell Sys_GetPacket whether there is data.
  poll(fds, (nfds_t)n, msec);
}

// fuzz_address.cpp: address texts as they come from the command line,
// configuration files, server lists and peers, through the address parser,
// the printers and the comparisons; and raw address records (as journals and
// packet events carry them) through the printers. The resolver is held to
// numeric forms (see fuzz_address.cmake): no name lookups, so every run is
// fast and the same. A parsed address printed with its port must parse back
// to the same address; every printed text fits its buffer.
#include "brcommon.h"
#include "sys/con_local.h"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <string>

static const size_t MAX_INPUT = 4096;

// The system resolver, redirected here by the linker: numeric hosts only.
extern "C" int __real_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                                  struct addrinfo **res);
extern "C" int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                                  struct addrinfo **res) {
  struct addrinfo numeric;
  memset(&numeric, 0, sizeof(numeric));
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return __real_getaddrinfo(node, service, &numeric, res);
}

static const netadrtype_t families[] = {NA_UNSPEC, NA_IP, NA_IP6, NA_UNSPEC};

static void CheckText(const char *text) {
  if (strnlen(text, NET_ADDRSTRMAXLEN) >= NET_ADDRSTRMAXLEN) __builtin_trap();
}

// Parses `text` and checks what the parser promises about its answer.
static int ParseChecked(const std::string &text, netadrtype_t family, netadr_t *a) {
  memset(a, 0xa5, sizeof(*a));  // nothing of a previous answer may show through
  int result = NET_StringToAdr(text.c_str(), a, family);
  if (result == 0) {
    if (a->type != NA_BAD) __builtin_trap();
    return 0;
  }
  if (result != 1 && result != 2) __builtin_trap();
  if (a->type == NA_LOOPBACK) return result;
  if (a->type != NA_IP && a->type != NA_IP6) __builtin_trap();
  if (family != NA_UNSPEC && a->type != family) __builtin_trap();
  if (result == 2 && a->port != htons(PORT_SERVER)) __builtin_trap();
  return result;
}

static void Printers(const netadr_t &a) {
  CheckText(NET_AdrToString(a));
  CheckText(NET_AdrToStringwPort(a));
  (void)Sys_IsLANAddress(a);
  (void)NET_IsLocalAddress(a);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // refused addresses print a line each; keep the fuzzer's log readable
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  CON_SetOutput(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > MAX_INPUT) return 0;
  // byte 0: the family asked for (bits 0-1) and the comparison's mask width
  const netadrtype_t family = families[data[0] & 3];
  const int mask = (int)(data[0] >> 2) * 3 - 8;  // -8 .. 181: below, inside and past both widths
  std::string in((const char *)data + 1, size - 1);

  // A record of raw bytes, as a journal holds it.
  netadr_t raw;
  memset(&raw, 0, sizeof(raw));
  memcpy(&raw, in.data(), in.size() < sizeof(raw) ? in.size() : sizeof(raw));
  // the event loop drops a record whose type word is no address type
  int32_t typeWord;
  memcpy(&typeWord, &raw, sizeof(typeWord));
  typeWord = (int32_t)((uint32_t)typeWord % (NA_UNSPEC + 1));
  memcpy(&raw, &typeWord, sizeof(typeWord));
  Printers(raw);

  size_t cut = in.find('\0');
  std::string first = in.substr(0, cut);
  std::string second = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  second.resize(strlen(second.c_str()));

  netadr_t a, b;
  int ra = ParseChecked(first, family, &a);
  int rb = ParseChecked(second, family, &b);
  if (ra) Printers(a);
  if (rb) Printers(b);

  if (ra && rb) {
    brboolean whole = NET_CompareBaseAdr(a, b);
    brboolean masked = NET_CompareBaseAdrMask(a, b, mask);
    // a narrower mask can only match more
    if (whole && !masked) __builtin_trap();
    if (a.type == b.type && (a.type == NA_IP || a.type == NA_IP6) && !NET_CompareBaseAdrMask(a, b, 0)) __builtin_trap();
    if (NET_CompareAdr(a, b) && !whole) __builtin_trap();
  }

  // What the printer gives back is an address text the parser reads as the same address.
  if (ra && (a.type == NA_IP || a.type == NA_IP6)) {
    std::string printed = NET_AdrToStringwPort(a);
    netadr_t back;
    if (ParseChecked(printed, NA_UNSPEC, &back) != 1) __builtin_trap();
    if (!NET_CompareAdr(a, back)) __builtin_trap();
  }
  return 0;
}

// svc_identity.cpp: what svclient says in the handshake: its RSA identity,
// the user info of "connect", the connectionless datagrams (built by the
// engine's own NET_OutOfBandPrint and NET_OutOfBandData, caught on the
// loopback ring before they would reach a socket), and the reading of the
// server's "challengeResponse".
// Owns nothing between calls. Never sends: the session puts the bytes on
// the wire. Every received text is bounded by its caller.
#include "svc_local.h"
#include "crypto.h"

#include <ctype.h>
#include <gmp.h>
#include <nettle/rsa.h>

// ---- limits
#define SVC_RSA_EXPONENT 65537
#define SVC_FIRST_WORD_MAX 64

// ---- RSA identity

bool SVC_ValidPubkey(const std::string &hex) {
  if (hex.empty() || hex.size() > SVC_PUBKEY_HEX_MAX) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool SVC_MakeRsaKey(std::string *modulusHex) {
  struct rsa_public_key pub;
  struct rsa_private_key key;
  rsa_public_key_init(&pub);
  rsa_private_key_init(&key);
  mpz_set_ui(pub.e, SVC_RSA_EXPONENT);
  bool ok = rsa_generate_keypair(&pub, &key, nullptr, brnettle_random, nullptr, nullptr, SVC_RSA_BITS, 0) != 0;
  if (ok) {
    // GMP's own allocator made the text: hand it back through GMP.
    void (*gmpFree)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &gmpFree);
    char *text = mpz_get_str(nullptr, 16, pub.n);
    *modulusHex = text;
    gmpFree(text, strlen(text) + 1);
    ok = SVC_ValidPubkey(*modulusHex);
  }
  rsa_private_key_clear(&key);
  rsa_public_key_clear(&pub);
  return ok;
}

// ---- user info

bool SVC_BuildUserinfo(int challenge, int brport, const std::string &pubkey,
                       const std::vector<std::pair<std::string, std::string>> &pairs, std::string *userinfo,
                       std::string *err) {
  char info[MAX_INFO_STRING] = "";
  Info_SetValueForKey(info, "protocol", va("%i", SVC_PROTOCOL_VERSION));
  Info_SetValueForKey(info, "brport", va("%i", brport));
  Info_SetValueForKey(info, "challenge", va("%i", challenge));
  Info_SetValueForKey(info, "pubkey", pubkey.c_str());
  for (const auto &p : pairs) {
    // The info rules refuse these with a console line only; a test must know.
    if (p.first.empty() || p.first.find_first_of("\\;\"") != std::string::npos ||
        p.second.find_first_of("\\;\"") != std::string::npos) {
      *err = "key or value with a backslash, semicolon or quote: " + p.first;
      return false;
    }
    if (strlen(info) + p.first.size() + p.second.size() + 2 >= MAX_INFO_STRING) {
      *err = "user info would exceed " + std::to_string(MAX_INFO_STRING - 1) + " characters at " + p.first;
      return false;
    }
    Info_SetValueForKey(info, p.first.c_str(), p.second.c_str());
  }
  *userinfo = info;
  return true;
}

// ---- datagrams
// The engine's packet builders send to a loopback address into the other
// side's ring; taking the packet out of that ring gives exactly the bytes
// the engine would have put on a socket.

static std::vector<byte> TakeLoopPacket(void) {
  static byte buffer[MAX_LOOPBACK_PACKET];
  msg_t m;
  MSG_InitOOB(&m, buffer, sizeof(buffer));
  netadr_t from;
  std::vector<byte> out;
  if (NET_GetLoopPacket(NS_SERVER, &from, &m)) out.assign(buffer, buffer + m.cursize);
  return out;
}

static netadr_t LoopAddress(void) {
  netadr_t a;
  memset(&a, 0, sizeof(a));
  a.type = NA_LOOPBACK;
  return a;
}

std::vector<byte> SVC_ConnectDatagram(const std::string &userinfo) {
  while (!TakeLoopPacket().empty()) {
  }
  std::string body = std::string("connect ") + Cmd_QuoteString(userinfo.c_str());
  NET_OutOfBandData(NS_CLIENT, LoopAddress(), (const byte *)body.data(), (int)body.size());
  return TakeLoopPacket();
}

std::vector<byte> SVC_OobDatagram(const std::string &text) {
  while (!TakeLoopPacket().empty()) {
  }
  // NET_OutOfBandPrint stops at a NUL; a text holding one is sent as it is.
  if (text.find('\0') != std::string::npos || text.size() > MAX_OOB_PRINT - 5) {
    std::vector<byte> out(4 + text.size(), 0xff);
    memcpy(out.data() + 4, text.data(), text.size());
    return out;
  }
  NET_OutOfBandPrint(NS_CLIENT, LoopAddress(), "%s", text.c_str());
  return TakeLoopPacket();
}

// ---- replies

std::string SVC_FirstWord(const std::string &text) {
  size_t n = text.size() < SVC_FIRST_WORD_MAX ? text.size() : SVC_FIRST_WORD_MAX;
  size_t i = 0;
  while (i < n && !isspace((unsigned char)text[i]) && text[i] != '\0') i++;
  return text.substr(0, i);
}

bool SVC_ParseChallengeResponse(const std::string &text, int *challenge) {
  std::string word = SVC_FirstWord(text);
  if (Br_stricmp(word.c_str(), "challengeResponse")) return false;
  // The number is the second word of the first line.
  size_t i = word.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
  size_t start = i;
  while (i < text.size() && i - start < 16 && !isspace((unsigned char)text[i]) && text[i] != '\0') i++;
  long long v;
  if (!SVC_ParseInt(text.substr(start, i - start), INT32_MIN, INT32_MAX, &v)) return false;
  *challenge = (int)v;
  return true;
}

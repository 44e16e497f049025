// svc_session.cpp: one run of svclient against one server: the UDP socket
// on 127.0.0.1, the receive path (every datagram logged, connectionless
// texts queued for the verbs that wait on them, the channel set up at
// "connectResponse") and the runners of the script's verbs.
// Owns the session's socket and channel. Never waits past the session's
// deadline, never reads more of a datagram than it received, and never
// raises an engine error: a broken reply is logged and dropped.
#include "svc_local.h"

#include <arpa/inet.h>
#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// ---- clock

long long SVC_Now(void) {
  struct timespec ts;
  // The monotonic clock does not jump when the system time is set, so waits stay correct. Its
  // values mean something only against each other; the session's deadline is built from this same
  // clock.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before the multiplication so the product cannot overflow a narrow time_t. 12 s and
  // 345678901 ns give 12345.
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static std::string AddressText(const struct sockaddr_in &a) {
  // The "?" stays as the host if inet_ntop fails, so the log still gets a valid string.
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, host, sizeof(host));
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// ---- socket

bool SVC_OpenSession(svcSession_t *s, const struct sockaddr_in &server, std::string *err) {
  s->fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (s->fd < 0) {
    *err = std::string("socket: ") + strerror(errno);
    return false;
  }
  struct sockaddr_in local;
  memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  // bindAddress is kept in host byte order, hence htonl. The port stays 0 from the memset, which
  // lets the kernel choose a free one.
  local.sin_addr.s_addr = htonl(s->bindAddress);
  if (bind(s->fd, (struct sockaddr *)&local, sizeof(local)) < 0) {
    *err = std::string("bind ") + AddressText(local) + ": " + strerror(errno);
    // Closed after the message is built, because close may change errno. Setting fd to -1 keeps
    // SVC_CloseSession from closing the same number again.
    close(s->fd);
    s->fd = -1;
    return false;
  }
  // The server is held in two forms: the sockaddr for sendto and for checking who sent a datagram,
  // and serverAdr for Netchan_Setup. Address and port are copied in network byte order, without
  // conversion.
  s->server = server;
  memset(&s->serverAdr, 0, sizeof(s->serverAdr));
  s->serverAdr.type = NA_IP;
  memcpy(s->serverAdr.ip, &server.sin_addr, 4);
  s->serverAdr.port = server.sin_port;
  // Zeroed memory only; the channel is not usable until "connectResponse" makes OnConnectionless
  // call Netchan_Setup. SVC_CloseSession frees it.
  s->chan = (netchan_t *)calloc(1, sizeof(netchan_t));
  if (!s->chan) {
    *err = "no memory for the channel";
    return false;
  }
  socklen_t len = sizeof(local);
  // Reads back the port the kernel chose at bind, so that the log shows the real one and not 0.
  getsockname(s->fd, (struct sockaddr *)&local, &len);
  svcLogLine_t("open").Str("local", AddressText(local)).Str("server", AddressText(server)).Int("brport", s->brport).Emit();
  return true;
}

// Can be called twice: fd is then -1, and free does nothing with a null pointer.
void SVC_CloseSession(svcSession_t *s) {
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
  free(s->chan);
  s->chan = nullptr;
}

bool SVC_SendDatagram(svcSession_t *s, const std::vector<byte> &data) {
  // An empty vector is how SVC_ConnectDatagram reports a refusal, and sendto would otherwise put
  // an empty UDP datagram on the wire.
  if (data.empty()) return false;
  ssize_t n = sendto(s->fd, data.data(), data.size(), 0, (const struct sockaddr *)&s->server, sizeof(s->server));
  if (n != (ssize_t)data.size()) {
    svcLogLine_t("error").Str("message", std::string("sendto: ") + strerror(errno)).Emit();
    return false;
  }
  return true;
}

// ---- receiving

static std::string LogText(const std::string &text) {
  // Shortens what is logged and nothing else; the inbox keeps the full text, and patterns are
  // matched against that.
  return text.size() > SVC_LOG_TEXT_MAX ? text.substr(0, SVC_LOG_TEXT_MAX) : text;
}

static void OnConnectionless(svcSession_t *s, const std::string &text) {
  svcLogLine_t("recv-oob").Str("text", LogText(text)).Emit();
  int challenge;
  // Tried on each connectionless text, whichever verb is running, so an answer that comes late,
  // during a sleep for instance, still gives connect its challenge.
  if (SVC_ParseChallengeResponse(text, &challenge)) {
    s->challenge = challenge;
    s->haveChallenge = true;
  }
  // The connected test makes a repeated "connectResponse" harmless to the channel: a second
  // Netchan_Setup would start its sequence numbers over in the middle of a conversation.
  if (!Br_stricmp(SVC_FirstWord(text).c_str(), "connectResponse") && !s->connected) {
    // The server's channel is keyed by the port we sent in "connect".
    Netchan_Setup(NS_CLIENT, s->chan, s->serverAdr, s->brport);
    s->connected = true;
    svcLogLine_t("netchan").Str("side", "client").Int("brport", s->brport).Int("outgoing", s->chan->outgoingSequence).Emit();
  }
  // Counts arrivals and is never lowered when texts leave the inbox; SVC_RunExpectSilence depends
  // on that.
  s->oobReceived++;
  // At the limit the oldest text makes way, so a later expect-oob can no longer see it.
  if (s->inbox.size() >= SVC_MAX_INBOX) s->inbox.pop_front();
  s->inbox.push_back(text);
}

static void OnSequenced(svcSession_t *s, const byte *data, int len) {
  // Little-endian, and the caller guarantees the four bytes: 05 01 00 00 is 261. The casts to
  // uint32_t keep the shift by 24 out of the sign bit of an int.
  int sequence = (int)((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 24);
  svcLogLine_t line("recv-seq");
  line.Int("bytes", len).Int("sequence", sequence & ~(int)FRAGMENT_BIT).Bool("fragment", (sequence & FRAGMENT_BIT) != 0);
  if (!s->connected) {
    line.Bool("connected", false).Emit();
    return;
  }
  static byte buffer[MAX_MSGLEN];
  msg_t m;
  MSG_InitOOB(&m, buffer, sizeof(buffer));
  // Clamped so that memcpy cannot run past buffer if a datagram is larger than MAX_MSGLEN; the
  // excess is cut off, and cursize tells the message code how much is real.
  int n = len < (int)sizeof(buffer) ? len : (int)sizeof(buffer);
  memcpy(buffer, data, (size_t)n);
  m.cursize = n;
  bool accepted = Netchan_Process(s->chan, &m) != 0;
  line.Bool("accepted", accepted).Int("dropped", s->chan->dropped).Emit();
  // A message the channel turns down goes no further. The recv-seq line is emitted first so that
  // it stands ahead of whatever the parser logs.
  if (accepted) SVC_ParseServerMessage(s, &m);
}

void SVC_HandleDatagram(svcSession_t *s, const byte *data, int len) {
  // Fewer than four bytes hold neither the connectionless marker nor a sequence number, and both
  // paths below read data[0] to data[3].
  if (len < 4) {
    svcLogLine_t("recv-runt").Int("bytes", len).Emit();
    return;
  }
  if (data[0] == 0xff && data[1] == 0xff && data[2] == 0xff && data[3] == 0xff) {
    // Built with an explicit length, so null bytes inside the text are kept and nothing past the
    // received bytes is read.
    OnConnectionless(s, std::string((const char *)data + 4, (size_t)(len - 4)));
    return;
  }
  OnSequenced(s, data, len);
}

// Takes datagrams until one arrives or the time 'until' (clipped to the
// deadline) passes. True when one was handled.
bool SVC_ReceiveOne(svcSession_t *s, long long until) {
  if (until > s->deadline) until = s->deadline;
  static byte buffer[SVC_MAX_DATAGRAM];
  for (;;) {
    long long wait = until - SVC_Now();
    // With the time already up, poll still runs once without waiting, so a datagram that is
    // already queued gets handled.
    if (wait < 0) wait = 0;
    struct pollfd p = {s->fd, POLLIN, 0};
    int r = poll(&p, 1, (int)wait);
    // An interrupted poll starts over, and the wait is computed again from the clock, so signals
    // do not lengthen it.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    struct sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(s->fd, buffer, sizeof(buffer), 0, (struct sockaddr *)&from, &fromLen);
    if (n < 0) {
      // A refused earlier send shows up here as an error: the server is not there (yet).
      svcLogLine_t("recv-error").Str("message", strerror(errno)).Emit();
      // Without this test, a run of receive errors could hold the loop past its time.
      if (SVC_Now() >= until) return false;
      continue;
    }
    if (from.sin_addr.s_addr != s->server.sin_addr.s_addr || from.sin_port != s->server.sin_port) {
      svcLogLine_t("recv-stranger").Str("from", AddressText(from)).Int("bytes", n).Emit();
      continue;
    }
    SVC_HandleDatagram(s, buffer, (int)n);
    // True means that a datagram from the server was taken, even a runt or one the channel
    // refused. Callers must test their own condition again and not read true as success.
    return true;
  }
}

// Removes the inbox up to and including the first text that matches; true
// with *text when one did.
template <typename Match> static bool TakeFromInbox(svcSession_t *s, Match match, std::string *text) {
  for (size_t i = 0; i < s->inbox.size(); i++) {
    if (match(s->inbox[i])) {
      *text = s->inbox[i];
      // Earlier texts go along with the match: if the second of three matches, two are erased and
      // one stays. With no match the inbox is untouched.
      s->inbox.erase(s->inbox.begin(), s->inbox.begin() + (long)i + 1);
      return true;
    }
  }
  return false;
}

bool SVC_Expired(svcSession_t *s) { return SVC_Now() >= s->deadline; }

// ---- verb runners

bool SVC_RunChallenge(svcSession_t *s, const svcStep_t *step) {
  std::vector<byte> packet = SVC_OobDatagram("getchallenge");
  // Zero makes the first pass send at once. The inbox is looked at before that, so an answer that
  // has already arrived ends the verb without a send.
  long long nextSend = 0;
  std::string text;
  auto isAnswer = [](const std::string &t) {
    int c;
    return SVC_ParseChallengeResponse(t, &c);
  };
  while (!TakeFromInbox(s, isAnswer, &text)) {
    if (SVC_Expired(s)) {
      svcLogLine_t("expect").Str("verb", "challenge").Bool("ok", false).Str("reason", "timeout").Emit();
      return false;
    }
    if (SVC_Now() >= nextSend) {
      SVC_SendDatagram(s, packet);
      svcLogLine_t("send-oob").Str("text", "getchallenge").Emit();
      nextSend = SVC_Now() + SVC_RESEND_MSEC;
    }
    SVC_ReceiveOne(s, nextSend);
  }
  // Read again from the text just consumed, since a later answer still in the inbox may have
  // overwritten s->challenge in the meantime.
  SVC_ParseChallengeResponse(text, &s->challenge);
  s->haveChallenge = true;
  svcLogLine_t("expect").Str("verb", "challenge").Bool("ok", true).Int("challenge", s->challenge).Emit();
  return true;
}

bool SVC_RunConnect(svcSession_t *s, const svcStep_t *step) {
  bool challengeGiven = false;
  for (const auto &p : step->pairs)
    if (p.first == "challenge") challengeGiven = true;
  if (!s->haveChallenge && !challengeGiven) {
    svcLogLine_t("error").Int("line", step->line).Str("message", "connect before challenge: run challenge, or give challenge=N").Emit();
    return false;
  }
  // Generated once and kept in the session, so further connects in the same script reuse the key.
  if (s->pubkey.empty()) {
    long long start = SVC_Now();
    if (!SVC_MakeRsaKey(&s->pubkey)) {
      svcLogLine_t("error").Int("line", step->line).Str("message", "RSA key generation failed").Emit();
      return false;
    }
    svcLogLine_t("rsa").Int("bits", SVC_RSA_BITS).Int("msec", SVC_Now() - start).Emit();
  }
  std::string userinfo, err;
  if (!SVC_BuildUserinfo(s->challenge, s->brport, s->pubkey, step->pairs, &userinfo, &err)) {
    svcLogLine_t("error").Int("line", step->line).Str("message", err).Emit();
    return false;
  }
  if (step->num > 0) {
    // connect-sized: the challenge's digits are known only now
    if ((long long)userinfo.size() > step->num) {
      svcLogLine_t("error").Int("line", step->line).Str("message", "the user info is already longer than " + std::to_string(step->num)).Emit();
      return false;
    }
    auto pairs = step->pairs;
    // The first build serves to measure. With num 200 and a user info of 180 characters, 20 'x'
    // are appended to the last value and everything is built again. The work is done on a copy
    // because the step is const.
    pairs.back().second.append((size_t)(step->num - (long long)userinfo.size()), 'x');
    if (!SVC_BuildUserinfo(s->challenge, s->brport, s->pubkey, pairs, &userinfo, &err)) {
      svcLogLine_t("error").Int("line", step->line).Str("message", err).Emit();
      return false;
    }
  }
  // The channel must carry the port the server was told, whatever the script sent.
  char value[MAX_INFO_STRING];
  Br_strncpyz(value, Info_ValueForKey(userinfo.c_str(), "brport"), sizeof(value));
  long long port;
  // A value that is not a number leaves s->brport as it was. This must happen before the reply
  // comes, because Netchan_Setup takes the port from the session.
  if (SVC_ParseInt(value, INT32_MIN, INT32_MAX, &port)) s->brport = (int)port;
  // The channel's scrambling is keyed by the challenge the server was given.
  Br_strncpyz(value, Info_ValueForKey(userinfo.c_str(), "challenge"), sizeof(value));
  long long challenge;
  if (SVC_ParseInt(value, INT32_MIN, INT32_MAX, &challenge)) s->challenge = (int)challenge;
  std::vector<byte> packet = SVC_ConnectDatagram(userinfo);
  if (packet.empty()) {
    svcLogLine_t("error").Int("line", step->line).Str("message", "the engine refused to build the connect packet").Emit();
    return false;
  }
  bool sent = SVC_SendDatagram(s, packet);
  svcLogLine_t("send-connect").Str("userinfo", userinfo).Int("bytes", (long long)packet.size()).Emit();
  return sent;
}

bool SVC_RunExpectOob(svcSession_t *s, const svcStep_t *step) {
  std::string text;
  auto matches = [step](const std::string &t) { return std::regex_search(t, step->pattern); };
  // The inbox is searched before waiting, so a reply received during an earlier verb counts. After
  // each datagram the search runs again, until a match or the deadline.
  while (!TakeFromInbox(s, matches, &text)) {
    if (SVC_Expired(s)) {
      svcLogLine_t("expect").Str("verb", "expect-oob").Str("pattern", step->text).Bool("ok", false).Str("reason", "timeout").Emit();
      return false;
    }
    SVC_ReceiveOne(s, s->deadline);
  }
  svcLogLine_t("expect").Str("verb", "expect-oob").Str("pattern", step->text).Bool("ok", true).Str("text", LogText(text)).Emit();
  return true;
}

bool SVC_RunExpectSilence(svcSession_t *s, const svcStep_t *step) {
  long long until = SVC_Now() + step->msec;
  // The running counter is compared, not the inbox size: the inbox is capped and may hold texts
  // from before this verb.
  long long before = s->oobReceived;
  while (SVC_Now() < until && !SVC_Expired(s)) SVC_ReceiveOne(s, until);
  // Leaving the loop early means the session's deadline came first, so the silence was not watched
  // for the full time and cannot be reported as held.
  if (SVC_Now() < until) {
    svcLogLine_t("expect").Str("verb", "expect-silence").Bool("ok", false).Str("reason", "timeout").Emit();
    return false;
  }
  // Only connectionless texts count: a sequenced packet is the channel's business.
  bool quiet = s->oobReceived == before;
  svcLogLine_t("expect").Str("verb", "expect-silence").Int("msec", step->msec).Bool("ok", quiet).Emit();
  return quiet;
}

bool SVC_RunRaw(svcSession_t *s, const svcStep_t *step) {
  // Sent straight from the socket, past the channel, so the channel's outgoing sequence does not
  // advance.
  bool sent = SVC_SendDatagram(s, step->bytes);
  svcLogLine_t("send-raw").Int("bytes", (long long)step->bytes.size()).Emit();
  return sent;
}

bool SVC_RunOob(svcSession_t *s, const svcStep_t *step) {
  bool sent = SVC_SendDatagram(s, SVC_OobDatagram(step->text));
  svcLogLine_t("send-oob").Str("text", step->text).Emit();
  return sent;
}

bool SVC_RunSleep(svcSession_t *s, const svcStep_t *step) {
  long long until = SVC_Now() + step->msec;
  while (SVC_Now() < until && !SVC_Expired(s)) {
    SVC_KeepAlive(s);
    // Waits in slices of at most SVC_ACK_MSEC, so that SVC_KeepAlive gets its turn even when
    // nothing arrives, and never beyond the end of the sleep.
    SVC_ReceiveOne(s, std::min(until, SVC_Now() + SVC_ACK_MSEC));
  }
  if (SVC_Now() < until) {
    svcLogLine_t("expect").Str("verb", "sleep").Bool("ok", false).Str("reason", "timeout").Emit();
    return false;
  }
  return true;
}

// ---- the run

int SVC_RunScript(svcSession_t *s, const std::vector<svcStep_t> &steps) {
  for (const svcStep_t &step : steps) {
    // Checked ahead of each step, so a verb that does not wait, such as raw, is not started after
    // the deadline either.
    if (SVC_Expired(s)) {
      svcLogLine_t("timeout").Int("line", step.line).Emit();
      svcLogLine_t("done").Bool("ok", false).Emit();
      return SVC_EXIT_FAILED;
    }
    svcLogLine_t("step").Int("line", step.line).Str("text", step.source).Emit();
    // The first failed step ends the run and the rest are skipped. Each way out of this function
    // logs one "done" line last, and its ok value agrees with the exit status returned.
    if (!step.verb->run(s, &step)) {
      svcLogLine_t("done").Bool("ok", false).Int("line", step.line).Emit();
      return SVC_EXIT_FAILED;
    }
  }
  svcLogLine_t("done").Bool("ok", true).Emit();
  return SVC_EXIT_OK;
}

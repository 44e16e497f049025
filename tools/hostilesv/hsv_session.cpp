// hsv_session.cpp: one run of hostilesv with one client: the two UDP
// sockets on 127.0.0.1, the handshake ("getchallenge", the Huffman-coded
// "connect", "connectResponse"), the server end of the channel, the decoding
// of every client message (header, reliable commands, voice, keyed user
// commands) and the verbs that wait on the client.
// Owns the sockets and the channel. Never sends to an address other than the
// client's, never waits past the deadline, and never raises an engine error:
// a client message that does not decode is logged and the rest of it dropped.
#include "hsv_local.h"
#include "net_scramble.h"

#include <arpa/inet.h>
#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// ---- limits
#define HSV_LOCALHOST 0x7f000001
#define HSV_MAX_CLIENT_ENTRIES 1024  // commands one client message may hold
#define HSV_HEX_LOG_BYTES 128

// ---- clock

long long HSV_Now(void) {
  // The monotonic clock does not follow changes to the system time, so a deadline built from
  // HSV_Now cannot jump. The result is whole milliseconds: 2 s and 345678901 ns give 2345.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The deadline itself already counts as expired, which matches HSV_ReceiveOne: it has no time left
// to wait at that moment.
bool HSV_Expired(const hsvSession_t *s) { return HSV_Now() >= s->deadline; }

static std::string AddressText(const struct sockaddr_in &a) {
  // The "?" stays in place if inet_ntop fails, so the log still gets a readable line.
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a.sin_addr, host, sizeof(host));
  return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// ---- sockets

static int BindLocal(int port, int *bound, std::string *err) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + strerror(errno);
    return -1;
  }
  struct sockaddr_in local;
  memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(HSV_LOCALHOST);
  // Port 0 lets the kernel pick a free port; the second socket is always opened that way.
  local.sin_port = htons((unsigned short)port);
  if (bind(fd, (struct sockaddr *)&local, sizeof(local)) < 0) {
    *err = "bind 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
    // The message above is built before this close, because close may change errno.
    close(fd);
    return -1;
  }
  // Reads the address back, since with port 0 only the kernel knows which port was chosen. Callers
  // need the real number, in host order.
  socklen_t len = sizeof(local);
  getsockname(fd, (struct sockaddr *)&local, &len);
  *bound = ntohs(local.sin_port);
  return fd;
}

// Nothing is undone here on failure: whatever was opened stays in the session, and
// HSV_CloseSession is what releases it.
bool HSV_OpenSession(hsvSession_t *s, int port, std::string *err) {
  s->fd = BindLocal(port, &s->port, err);
  if (s->fd < 0) return false;
  s->otherFd = BindLocal(0, &s->otherPort, err);
  if (s->otherFd < 0) return false;
  s->chan = (netchan_t *)calloc(1, sizeof(netchan_t));
  if (!s->chan) {
    *err = "no memory for the channel";
    return false;
  }
  return true;
}

// Resets the descriptors and the pointer as it goes, so a second call finds nothing left to
// release. It also copes with a session that was only partly opened.
void HSV_CloseSession(hsvSession_t *s) {
  if (s->fd >= 0) close(s->fd);
  if (s->otherFd >= 0) close(s->otherFd);
  s->fd = s->otherFd = -1;
  free(s->chan);
  s->chan = nullptr;
}

// A datagram goes out whole or not at all, so any count other than the full size, -1 included, is
// a failure.
static bool SendTo(int fd, const struct sockaddr_in &to, const std::vector<byte> &data) {
  ssize_t n = sendto(fd, data.data(), data.size(), 0, (const struct sockaddr *)&to, sizeof(to));
  if (n != (ssize_t)data.size()) {
    hsvLog_t("error").Str("message", std::string("sendto: ") + strerror(errno)).Emit();
    return false;
  }
  return true;
}

// A zero port marks a session that no client has contacted yet. With `other` set the datagram goes
// to the same client but leaves from the second socket, so the client sees a different source
// port.
bool HSV_SendToClient(hsvSession_t *s, const std::vector<byte> &data, bool other) {
  if (!s->client.sin_port) {
    hsvLog_t("error").Str("message", "no client yet: nothing to send to").Emit();
    return false;
  }
  return SendTo(other ? s->otherFd : s->fd, s->client, data);
}

static std::vector<byte> OobDatagram(const std::string &text) {
  // Every byte starts as 0xff and the text then overwrites all but the first four, which remain as
  // the connectionless marker. No terminating zero is sent: "print" becomes 9 bytes.
  std::vector<byte> out(4 + text.size(), 0xff);
  memcpy(out.data() + 4, text.data(), text.size());
  return out;
}

// Takes the address to answer as a parameter and does not use s->client, because a refused connect
// must be answered although its sender never became the client.
static void ReplyOob(hsvSession_t *s, const struct sockaddr_in &to, const std::string &text) {
  SendTo(s->fd, to, OobDatagram(text));
  hsvLog_t("send-oob").Str("to", AddressText(to)).Str("text", text).Emit();
}

// ---- the handshake

// The user info pairs in order, for the log: "key=value" joined by spaces
// would hide pairs with spaces, so keys and values go separately.
static void LogConnect(const std::string &userinfo, hsvLog_t *line) {
  std::string keys;
  const char *p = userinfo.c_str();
  static char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
  // The guard bounds the walk by the longest possible info string, so the loop ends even if
  // Info_NextPair stops moving forward on malformed text.
  for (int guard = 0; *p && guard < MAX_INFO_STRING; guard++) {
    Info_NextPair(&p, key, value);
    if (!key[0]) break;
    keys += (keys.empty() ? "" : ",") + std::string(key);
  }
  line->Str("keys", keys);
  static const char *const shown[] = {"protocol", "challenge", "brport", "name", "rate", "snaps", "cl_voip"};
  for (const char *k : shown) line->Str(k, Info_ValueForKey(userinfo.c_str(), k));
  // Only the length of the key is shown as a field of its own; the value still appears in the full
  // userinfo below.
  line->Int("pubkeyLength", (long long)strlen(Info_ValueForKey(userinfo.c_str(), "pubkey")));
  line->Str("userinfo", HSV_LogText(userinfo));
}

// Forgets everything tied to the sequences of one connection. inbox, cmdLog and moveLog are left
// alone, so an expect step can still match what arrived before a reconnect.
static void ResetChannelState(hsvSession_t *s) {
  for (auto &c : s->serverCommands) c.clear();
  for (auto &c : s->clientView) c.clear();
  for (auto &c : s->clientCommands) c.clear();
  s->reliableSequence = s->reliableAcknowledge = s->highestSent = 0;
  s->lastClientCommand = 0;
  s->clientMessages = s->clientMessagesSeen = 0;
  // -1 lies below every real message number, so an expect-client that waits for message 0 is not
  // satisfied before the client has acknowledged anything.
  s->messageAck = -1;
  s->lastMoveTime = 0;
  s->gamestateSent = false;
  s->history.clear();
}

static void OnConnect(hsvSession_t *s, const struct sockaddr_in &from, const byte *data, int len) {
  // Decoded like the server does: plain up to byte 12, the adaptive code after.
  static byte buffer[HSV_MAX_DATAGRAM];
  msg_t m;
  MSG_InitOOB(&m, buffer, sizeof(buffer));
  // Works on a copy because the decompression rewrites the message in place. HSV_ReceiveOne reads
  // into a buffer of this same size, so its datagrams fit.
  memcpy(buffer, data, (size_t)len);
  m.cursize = len;
  MSG_BeginReadingOOB(&m);
  // Steps over the four 0xff marker bytes, so that the line read after the decompression starts at
  // the command word.
  MSG_ReadLong(&m);
  Huff_Decompress(&m, HSV_CONNECT_TAIL_OFFSET);
  Cmd_TokenizeString(MSG_ReadStringLine(&m));
  std::string userinfo = Cmd_Argv(1);

  hsvLog_t line("connect");
  line.Str("from", AddressText(from));
  LogConnect(userinfo, &line);
  line.Emit();

  long long protocol = 0, challenge = 0, brport = 0;
  HSV_ParseInt(Info_ValueForKey(userinfo.c_str(), "protocol"), INT32_MIN, INT32_MAX, &protocol);
  if (protocol != HSV_PROTOCOL_VERSION) {
    ReplyOob(s, from, "print\nServer uses protocol version " + std::to_string(HSV_PROTOCOL_VERSION) + " (yours is " +
                          std::to_string(protocol) + ").");
    return;
  }
  // The result of the parse counts here: a challenge that is not a number must be refused, not
  // compared as the initial 0, which could equal the session's own challenge.
  if (!HSV_ParseInt(Info_ValueForKey(userinfo.c_str(), "challenge"), INT32_MIN, INT32_MAX, &challenge) ||
      challenge != s->challenge) {
    ReplyOob(s, from, "print\n[err_dialog]No or bad challenge for address.");
    return;
  }
  HSV_ParseInt(Info_ValueForKey(userinfo.c_str(), "brport"), INT32_MIN, INT32_MAX, &brport);
  // The packet header carries this number in 16 bits, and OnSequenced compares it with those two
  // bytes, so the same cut is made here: 70000 becomes 4464.
  int port = (int)(brport & 0xffff);

  // A repeat of the connect we answered (our reply was lost) keeps the
  // channel; anything else is a new connection with fresh sequences.
  bool repeat = s->connected && s->client.sin_addr.s_addr == from.sin_addr.s_addr &&
                s->client.sin_port == from.sin_port && s->brport == port && s->clientMessages == 0;
  // Once one message has been decoded, clientMessages is no longer 0, so even an identical connect
  // from the same address and port counts as a reconnect and resets the channel.
  if (!repeat) {
    s->client = from;
    s->brport = port;
    s->userinfo = userinfo;
    netadr_t adr;
    memset(&adr, 0, sizeof(adr));
    adr.type = NA_IP;
    memcpy(adr.ip, &from.sin_addr, 4);
    // Stays in network byte order, as does the later update in OnSequenced.
    adr.port = from.sin_port;
    memset(s->chan, 0, sizeof(*s->chan));
    Netchan_Setup(NS_SERVER, s->chan, adr, port);
    ResetChannelState(s);
    s->connected = true;
    hsvLog_t("netchan").Int("brport", port).Int("outgoing", s->chan->outgoingSequence).Emit();
  }
  ReplyOob(s, from, "connectResponse");
}

// Needs len >= 4, which HSV_HandleDatagram checks. Every connectionless text ends up in the inbox,
// handshake texts included; that is why HSV_RunAccept clears it.
static void OnConnectionless(hsvSession_t *s, const struct sockaddr_in &from, const byte *data, int len) {
  std::string text((const char *)data + 4, (size_t)(len - 4));
  // The command word, as the server compares it: case-insensitive.
  std::string word;
  // The word can be read before any decompression: four marker bytes plus "connect " make 12
  // bytes, exactly the plain part of a connect. The 64 character limit keeps binary data from
  // making an endless word.
  for (size_t i = 0; i < text.size() && i < 64 && !isspace((unsigned char)text[i]) && text[i]; i++) word += text[i];
  if (!Br_stricmp(word.c_str(), "connect")) {
    OnConnect(s, from, data, len);
  } else {
    hsvLog_t("client-oob").Str("from", AddressText(from)).Str("text", HSV_LogText(text)).Emit();
    if (!Br_stricmp(word.c_str(), "getchallenge")) {
      // Until a client is on the channel, whoever asks becomes the one we answer.
      if (!s->connected) s->client = from;
      ReplyOob(s, from, "challengeResponse " + std::to_string(s->challenge));
    }
  }
  // Drops the oldest text when full, so a long run keeps the latest ones for expect-oob.
  if (s->inbox.size() >= HSV_MAX_INBOX) s->inbox.pop_front();
  s->inbox.push_back(text);
}

// ---- decoding a client message

static bool Inside(const msg_t *msg) { return msg->readcount <= msg->cursize; }

// The data is logged as it stands when decoding fails, that is after DecodeClientMessage has
// undone the scrambling, and only its first HSV_HEX_LOG_BYTES bytes.
static void LogBadClientMessage(const msg_t *msg, int sequence, const std::string &why) {
  std::string hex;
  char b[4];
  for (int i = 0; i < msg->cursize && i < HSV_HEX_LOG_BYTES; i++) {
    snprintf(b, sizeof(b), "%02x", msg->data[i]);
    hex += b;
  }
  hsvLog_t("client-bad").Int("sequence", sequence).Int("at", msg->readcount).Int("bytes", msg->cursize)
      .Str("reason", why).Str("data", hex).Emit();
}

static const char *ServerCommandText(const hsvSession_t *s, int sequence) {
  // The mask folds any sequence, even a negative one from a damaged message, into 0 to
  // HSV_SERVER_COMMANDS - 1. This holds only while that constant is a power of two.
  return s->clientView[sequence & (HSV_SERVER_COMMANDS - 1)].c_str();
}

static void LogMove(hsvSession_t *s, int packet, int index, int count, bool delta, int key, const usercmd_t &c) {
  // Commands repeat in later packets: new is what a server would run.
  bool fresh = c.serverTime > s->lastMoveTime;
  // Quiet mode hides the repeats but never a new command.
  if (!s->quiet || fresh) hsvLog_t("client-move")
      .Int("packet", packet).Int("index", index).Int("count", count).Bool("delta", delta).Bool("new", fresh)
      .Int("key", key).Int("serverTime", c.serverTime).Int("angles0", c.angles[0]).Int("angles1", c.angles[1])
      .Int("angles2", c.angles[2]).Int("forwardmove", c.forwardmove).Int("rightmove", c.rightmove)
      .Int("upmove", c.upmove).Int("buttons0", c.buttons[0]).Int("buttons1", c.buttons[1]).Int("weapon", c.weapon)
      .Int("flags", c.flags).Int("doubleTap", c.doubleTap).Int("identClient", c.identClient).Emit();
  if (!fresh) return;
  // Raising the mark for each new command keeps repeats out of moveLog. With the mark at 1000, a
  // packet holding times 950, 1000 and 1050 queues only the last.
  s->lastMoveTime = c.serverTime;
  if (s->moveLog.size() >= HSV_MAX_LOG_QUEUE) s->moveLog.pop_front();
  s->moveLog.push_back({packet, c});
}

// Returns false only when the read ran past the end. Repeats and gaps return true, because their
// bytes were fully consumed and the next command byte can still be found.
static bool ReadClientCommand(hsvSession_t *s, msg_t *msg, int sequence, int *fresh) {
  int seq = MSG_ReadLong(msg);
  std::string text = MSG_ReadString(msg);
  if (!Inside(msg)) {
    LogBadClientMessage(msg, sequence, "client command past the end");
    return false;
  }
  if (seq <= s->lastClientCommand) return true;  // repeated until we acknowledge it
  // Only the direct successor is accepted. With 5 as the last command, 5 is a repeat, 6 is taken,
  // and 8 is logged as lost while the last stays 5, so a later 6 is still accepted.
  if (seq != s->lastClientCommand + 1) {
    // A server drops such a client ("Lost reliable commands"); we log and go on.
    hsvLog_t("client-cmd-lost").Int("expected", s->lastClientCommand + 1).Int("seq", seq).Str("text", HSV_LogText(text)).Emit();
    return true;
  }
  s->lastClientCommand = seq;
  s->clientCommands[seq & (HSV_CLIENT_COMMANDS - 1)] = text;
  (*fresh)++;
  hsvLog_t("client-cmd").Int("seq", seq).Str("text", HSV_LogText(text)).Emit();
  if (s->cmdLog.size() >= HSV_MAX_LOG_QUEUE) s->cmdLog.pop_front();
  // Kept twice on purpose: the ring above is indexed by sequence number, while this queue is in
  // order of arrival and is emptied by expect-cmd.
  s->cmdLog.emplace_back(seq, text);
  return true;
}

static bool ReadClientVoip(hsvSession_t *s, msg_t *msg, int sequence) {
  int generation = MSG_ReadByte(msg);
  int voipSequence = MSG_ReadLong(msg);
  int frames = MSG_ReadByte(msg);
  byte recips[8];
  MSG_ReadData(msg, recips, sizeof(recips));
  int flags = MSG_ReadByte(msg);
  // The cast keeps a length above 32767 from turning negative: the bytes ff ff mean 65535, not -1.
  int size = (unsigned short)MSG_ReadShort(msg);
  if (!Inside(msg)) {
    LogBadClientMessage(msg, sequence, "voice header past the end");
    return false;
  }
  static byte payload[HSV_MAX_VOIP_PAYLOAD];
  // The payload is only skipped, so each piece may overwrite the one before. Reading in pieces
  // lets a size larger than the buffer pass, and the loop stops as soon as the message runs out.
  for (int left = size; left > 0 && Inside(msg); left -= HSV_MAX_VOIP_PAYLOAD)
    MSG_ReadData(msg, payload, std::min(left, HSV_MAX_VOIP_PAYLOAD));
  if (!Inside(msg)) {
    LogBadClientMessage(msg, sequence, "voice payload past the end");
    return false;
  }
  // Eight bytes as two digits each, plus the final zero, make 17. Each snprintf also writes a
  // zero, which the next one overwrites.
  char targets[17];
  for (int i = 0; i < 8; i++) snprintf(targets + 2 * i, 3, "%02x", recips[i]);
  hsvLog_t("client-voip").Int("packet", sequence).Int("generation", generation).Int("sequence", voipSequence)
      .Int("frames", frames).Str("targets", targets).Int("flags", flags).Int("size", size).Emit();
  return true;
}

static bool ReadClientMoves(hsvSession_t *s, msg_t *msg, int sequence, bool delta, int reliableAck, int *moves) {
  int count = MSG_ReadByte(msg);
  if (!Inside(msg)) {
    LogBadClientMessage(msg, sequence, "move count past the end");
    return false;
  }
  // The key ties the commands to what the client last heard from us.
  int key = s->feed ^ s->messageAck ^ Com_HashKey(ServerCommandText(s, reliableAck), HSV_USERCMD_KEY_CHARS);
  usercmd_t cmds[HSV_MAX_MOVES + 1];
  usercmd_t nullcmd = {};
  // The commands form a chain: the first is a difference from an all-zero command, each later one
  // from the command just before it. One misread command therefore spoils all that follow.
  const usercmd_t *from = &nullcmd;
  for (int i = 0; i < count; i++) {
    MSG_ReadDeltaUsercmdKey(msg, key, from, &cmds[i]);
    from = &cmds[i];
  }
  // Checked before anything is logged, so a packet that was cut short adds no command to moveLog.
  if (!Inside(msg)) {
    LogBadClientMessage(msg, sequence, "user commands past the end");
    return false;
  }
  for (int i = 0; i < count; i++) LogMove(s, sequence, i, count, delta, key, cmds[i]);
  *moves = count;
  return true;
}

// Expects the channel to have consumed its own header, with readcount at the first scrambled byte.
// The order is fixed: undo the scrambling, switch to bit reading, read the three longs, then walk
// the commands until an end mark or an error.
static void DecodeClientMessage(hsvSession_t *s, msg_t *msg) {
  const byte *d = msg->data;
  int sequence = (int)(((uint32_t)d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16 | (uint32_t)d[3] << 24) & ~FRAGMENT_BIT);
  // Scrambled after the three opening longs, keyed by the server command the third names.
  {
    const int header = msg->readcount;
    byte *payload = msg->data + header;
    int size = msg->cursize - header;
    int v[NET_SCRAMBLE_HEADER_LONGS_TO_SERVER] = {};
    // Also fills v with the three opening longs, which stay unscrambled. They are needed before
    // the normal reads below, since the first two go into the key and the third picks the server
    // command.
    int start = NET_ScrambleStart(payload, size, NET_SCRAMBLE_HEADER_LONGS_TO_SERVER, NET_SCRAMBLE_MIN_START_TO_SERVER, v);
    NET_ScrambleBytes(payload, size, start, v[0] ^ v[1] ^ s->challenge, ServerCommandText(s, v[2]));
  }
  MSG_Bitstream(msg);
  int serverId = MSG_ReadLong(msg);
  int messageAck = MSG_ReadLong(msg);
  int reliableAck = MSG_ReadLong(msg);
  // A message cut inside its header leaves the session as it was: counters and acknowledgements
  // change only below this point.
  if (!Inside(msg)) {
    LogBadClientMessage(msg, sequence, "message shorter than its header");
    return;
  }
  s->clientMessages++;
  s->clientServerId = serverId;
  s->messageAck = messageAck;
  // The value is kept as received, for the log and expect-client; only one in range moves
  // reliableAcknowledge. If 10 was the highest sent, an 11 shows up here but acknowledges nothing.
  s->reliableAckIn = reliableAck;
  // Nothing newer than we sent, nothing older than the ring holds.
  bool ackInRange = reliableAck <= s->highestSent && reliableAck >= s->highestSent - HSV_SERVER_COMMANDS;
  if (ackInRange) s->reliableAcknowledge = reliableAck;

  int commands = 0, fresh = 0, moves = 0;
  bool voip = false, delta = false, ok = true;
  std::string end = "none";
  for (int entries = 0; ok; entries++) {
    // No-operation bytes count too, so a message full of them also ends here.
    if (entries > HSV_MAX_CLIENT_ENTRIES) {
      LogBadClientMessage(msg, sequence, "too many commands");
      end = "too many";
      break;
    }
    int c = MSG_ReadByte(msg);
    // Running out of data without an end mark is not logged as a bad message; it shows only as
    // "none" in the summary line.
    if (!Inside(msg) || c == -1) {
      end = "none";
      break;
    }
    if (c == clc_EOF) {
      end = "eof";
      break;
    }
    if (c == clc_nop) continue;
    if (c == clc_clientCommand) {
      commands++;
      ok = ReadClientCommand(s, msg, sequence, &fresh);
    } else if (c == clc_voip) {
      voip = true;
      ok = ReadClientVoip(s, msg, sequence);
    } else if (c == clc_move || c == clc_moveNoDelta) {
      delta = c == clc_move;
      ok = ReadClientMoves(s, msg, sequence, delta, reliableAck, &moves);
    } else {
      end = "bad byte " + std::to_string(c);
      LogBadClientMessage(msg, sequence, "bad command byte " + std::to_string(c));
      break;
    }
    if (!ok) end = "bad";
  }
  // Quiet mode drops the summary only for a message that ended properly and brought no new command
  // and no voice. New moves do not count, since LogMove has already logged them.
  if (s->quiet && !fresh && !voip && end == "eof") return;
  hsvLog_t("client-msg")
      .Int("sequence", sequence).Int("serverId", serverId).Int("messageAck", messageAck).Int("reliableAck", reliableAck)
      .Bool("ackInRange", ackInRange).Int("commands", commands).Int("newCommands", fresh).Int("moves", moves)
      .Bool("delta", delta).Bool("voip", voip).Str("end", end).Int("bytes", msg->cursize).Emit();
}

static void OnSequenced(hsvSession_t *s, const struct sockaddr_in &from, const byte *data, int len) {
  // Only the address is compared at this point; a different port is allowed until the brport has
  // been checked.
  if (!s->connected || from.sin_addr.s_addr != s->client.sin_addr.s_addr) {
    hsvLog_t("stranger").Str("from", AddressText(from)).Int("bytes", len).Emit();
    return;
  }
  // Low byte first: 34 12 gives 0x1234. A datagram too short to hold the field gives -1, which
  // never equals a stored 16-bit brport, so it is logged as a stranger.
  int brport = len >= 6 ? data[4] | data[5] << 8 : -1;
  if (brport != s->brport) {
    hsvLog_t("stranger").Str("from", AddressText(from)).Int("bytes", len).Int("brport", brport).Emit();
    return;
  }
  if (from.sin_port != s->client.sin_port) {
    // As the server does for a translated port: the channel follows the client.
    hsvLog_t("client-port").Str("from", AddressText(from)).Emit();
    // Both copies of the port must change together: HSV_SendToClient uses this one, the channel
    // keeps its own.
    s->client.sin_port = from.sin_port;
    s->chan->remoteAddress.port = from.sin_port;
  }
  static byte buffer[MAX_MSGLEN];
  msg_t m;
  MSG_InitOOB(&m, buffer, sizeof(buffer));
  int n = std::min(len, (int)sizeof(buffer));
  memcpy(buffer, data, (size_t)n);
  m.cursize = n;
  if (!Netchan_Process(s->chan, &m)) {
    hsvLog_t("client-refused").Int("bytes", len).Int("incoming", s->chan->incomingSequence).Emit();
    return;
  }
  DecodeClientMessage(s, &m);
}

void HSV_HandleDatagram(hsvSession_t *s, const struct sockaddr_in &from, const byte *data, int len) {
  // Counts every datagram on the main socket, even runts and strangers, so any of them breaks an
  // expect-silence.
  s->clientPackets++;
  if (len < 4) {
    hsvLog_t("runt").Str("from", AddressText(from)).Int("bytes", len).Emit();
    return;
  }
  if (data[0] == 0xff && data[1] == 0xff && data[2] == 0xff && data[3] == 0xff) {
    OnConnectionless(s, from, data, len);
    return;
  }
  OnSequenced(s, from, data, len);
}

// ---- receiving

bool HSV_ReceiveOne(hsvSession_t *s, long long until) {
  // Cutting the wait here means no caller can block past the end of the run, whatever time it asks
  // for.
  if (until > s->deadline) until = s->deadline;
  static byte buffer[HSV_MAX_DATAGRAM];
  for (;;) {
    long long wait = until - HSV_Now();
    // With no time left, poll still reports a datagram that has already arrived, without blocking.
    if (wait < 0) wait = 0;
    struct pollfd p[2] = {{s->fd, POLLIN, 0}, {s->otherFd, POLLIN, 0}};
    int r = poll(p, 2, (int)wait);
    // A signal only restarts the loop, which works out the remaining time again, so interruptions
    // do not lengthen the wait.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    for (int i = 0; i < 2; i++) {
      if (!(p[i].revents & POLLIN)) continue;
      struct sockaddr_in from;
      socklen_t fromLen = sizeof(from);
      ssize_t n = recvfrom(p[i].fd, buffer, sizeof(buffer), 0, (struct sockaddr *)&from, &fromLen);
      if (n < 0) {
        // A refused earlier send shows up here: the client is gone (or not there yet).
        hsvLog_t("recv-error").Str("message", strerror(errno)).Emit();
        continue;
      }
      if (i == 1) {
        // The second socket only sends; what comes back is logged, not answered.
        hsvLog_t("recv-other").Str("from", AddressText(from)).Int("bytes", n).Emit();
        continue;
      }
      HSV_HandleDatagram(s, from, buffer, (int)n);
    }
    // True means that a socket had something to read, not that a message was accepted. One call
    // may take a datagram from each socket.
    return true;
  }
}

bool HSV_WaitFor(hsvSession_t *s, const std::function<bool()> &done) {
  // The condition is tested before the deadline and before any receiving, so something already
  // queued satisfies a step at once. The result of HSV_ReceiveOne is not needed, since the
  // condition is simply tested again.
  while (!done()) {
    if (HSV_Expired(s)) return false;
    HSV_ReceiveOne(s, s->deadline);
  }
  return true;
}

// ---- verb runners

static bool Expect(const char *verb, bool ok, hsvLog_t line) {
  line.Str("verb", verb).Bool("ok", ok);
  // Every step that reports through here fails for one reason only, running out of time.
  if (!ok) line.Str("reason", "timeout");
  line.Emit();
  return ok;
}

bool HSV_RunAccept(hsvSession_t *s, const hsvStep_t *step) {
  bool ok = HSV_WaitFor(s, [&] { return s->connected; });
  // The handshake's own texts are answered: expect-oob waits for later ones (a reconnect).
  if (ok) s->inbox.clear();
  hsvLog_t line("expect");
  if (ok) line.Str("client", AddressText(s->client)).Int("brport", s->brport).Int("challenge", s->challenge);
  return Expect("accept", ok, line);
}

bool HSV_RunWait(hsvSession_t *s, const hsvStep_t *step) {
  // Datagrams are still handled while waiting, so commands and moves that arrive now can be
  // matched by later steps.
  long long until = HSV_Now() + step->num;
  while (HSV_Now() < until && !HSV_Expired(s)) HSV_ReceiveOne(s, until);
  // Still short of the goal means that the session deadline cut the wait off, which fails the
  // step.
  if (HSV_Now() < until) return Expect("wait", false, hsvLog_t("expect"));
  return true;
}

bool HSV_RunExpectClient(hsvSession_t *s, const hsvStep_t *step) {
  // Fixed once, before waiting: outgoingSequence is the number the next message will get, so 8
  // means that message 7 was the last one sent.
  const int want = step->first == HSV_EXPECT_ACK_LAST ? s->chan->outgoingSequence - 1 : (int)step->num;
  bool ok = HSV_WaitFor(s, [&] {
    // An acknowledgement that is already high enough passes without a new message. HSV_EXPECT_ANY
    // instead needs a message not yet seen: with 5 received and 4 seen it passes at once, and the
    // next such step waits for a sixth.
    if (step->first != HSV_EXPECT_ANY && s->messageAck >= want) return true;
    if (s->clientMessages <= s->clientMessagesSeen) return false;
    // Seen means seen: a message with an older acknowledgement is consumed too.
    s->clientMessagesSeen = s->clientMessages;
    return step->first == HSV_EXPECT_ANY || s->messageAck >= want;
  });
  s->clientMessagesSeen = s->clientMessages;
  hsvLog_t line("expect");
  line.Int("messages", s->clientMessages).Int("serverId", s->clientServerId).Int("messageAck", s->messageAck)
      .Int("reliableAck", s->reliableAckIn);
  return Expect("expect-client", ok, line);
}

bool HSV_RunExpectCmd(hsvSession_t *s, const hsvStep_t *step) {
  std::pair<int, std::string> found;
  bool ok = HSV_WaitFor(s, [&] {
    for (size_t i = 0; i < s->cmdLog.size(); i++) {
      if (!std::regex_search(s->cmdLog[i].second, step->pattern)) continue;
      found = s->cmdLog[i];
      // Erases the match and everything before it, so successive steps match in order of arrival.
      // From A, B, C a match on B leaves only C.
      s->cmdLog.erase(s->cmdLog.begin(), s->cmdLog.begin() + (long)i + 1);
      return true;
    }
    return false;
  });
  hsvLog_t line("expect");
  line.Str("pattern", step->text);
  if (ok) line.Int("seq", found.first).Str("text", HSV_LogText(found.second));
  return Expect("expect-cmd", ok, line);
}

static long long MoveField(const usercmd_t &c, const std::string &name) {
  if (name == "serverTime") return c.serverTime;
  if (name == "angles0") return c.angles[0];
  if (name == "angles1") return c.angles[1];
  if (name == "angles2") return c.angles[2];
  if (name == "forwardmove") return c.forwardmove;
  if (name == "rightmove") return c.rightmove;
  if (name == "upmove") return c.upmove;
  if (name == "buttons0") return c.buttons[0];
  if (name == "buttons1") return c.buttons[1];
  if (name == "weapon") return c.weapon;
  if (name == "flags") return c.flags;
  if (name == "doubleTap") return c.doubleTap;
  // Also the answer for any name not listed above.
  return c.identClient;
}

bool HSV_RunExpectMove(hsvSession_t *s, const hsvStep_t *step) {
  hsvMove_t found;
  auto matches = [&](const usercmd_t &c) {
    // All pairs must agree; a step without pairs accepts the first queued command.
    for (const auto &p : step->pairs) {
      long long want;
      HSV_ParseInt(p.second, INT32_MIN, INT32_MAX, &want);
      if (MoveField(c, p.first) != want) return false;
    }
    return true;
  };
  bool ok = HSV_WaitFor(s, [&] {
    for (size_t i = 0; i < s->moveLog.size(); i++) {
      if (!matches(s->moveLog[i].cmd)) continue;
      found = s->moveLog[i];
      s->moveLog.erase(s->moveLog.begin(), s->moveLog.begin() + (long)i + 1);
      return true;
    }
    return false;
  });
  hsvLog_t line("expect");
  if (ok) line.Int("packet", found.packet).Int("serverTime", found.cmd.serverTime);
  return Expect("expect-move", ok, line);
}

bool HSV_RunExpectOob(hsvSession_t *s, const hsvStep_t *step) {
  std::string text;
  bool ok = HSV_WaitFor(s, [&] {
    for (size_t i = 0; i < s->inbox.size(); i++) {
      if (!std::regex_search(s->inbox[i], step->pattern)) continue;
      text = s->inbox[i];
      s->inbox.erase(s->inbox.begin(), s->inbox.begin() + (long)i + 1);
      return true;
    }
    return false;
  });
  hsvLog_t line("expect");
  line.Str("pattern", step->text);
  if (ok) line.Str("text", HSV_LogText(text));
  return Expect("expect-oob", ok, line);
}

bool HSV_RunExpectSilence(hsvSession_t *s, const hsvStep_t *step) {
  long long until = HSV_Now() + step->num;
  // A datagram already waiting in the socket is counted when it is read, so it breaks the silence
  // even if it arrived before this step.
  long long before = s->clientPackets;
  while (HSV_Now() < until && !HSV_Expired(s)) HSV_ReceiveOne(s, until);
  if (HSV_Now() < until) return Expect("expect-silence", false, hsvLog_t("expect"));
  bool quiet = s->clientPackets == before;
  hsvLog_t line("expect");
  // Written without Expect, because a broken silence is not a timeout and must not be logged as
  // one.
  line.Int("msec", step->num).Int("packets", s->clientPackets - before).Str("verb", "expect-silence").Bool("ok", quiet);
  line.Emit();
  return quiet;
}

bool HSV_RunOob(hsvSession_t *s, const hsvStep_t *step) {
  bool sent = HSV_SendToClient(s, OobDatagram(step->text), step->other);
  hsvLog_t("send-oob").Str("via", step->other ? "other" : "main").Str("text", HSV_LogText(step->text)).Emit();
  return sent;
}

bool HSV_RunDatagram(hsvSession_t *s, const hsvStep_t *step) {
  // The bytes go out exactly as the script gives them, with no marker or channel header added.
  bool sent = HSV_SendToClient(s, step->bytes, step->other);
  hsvLog_t("send-datagram").Str("via", step->other ? "other" : "main").Int("bytes", (long long)step->bytes.size()).Emit();
  return sent;
}

// Does nothing itself: HSV_RunScript recognises this function by its address and stops there.
bool HSV_RunQuit(hsvSession_t *s, const hsvStep_t *step) { return true; }

bool HSV_RunLog(hsvSession_t *s, const hsvStep_t *step) {
  s->quiet = step->num != 0;
  return true;
}

// ---- the run

int HSV_RunScript(hsvSession_t *s, const std::vector<hsvStep_t> &steps) {
  for (const hsvStep_t &step : steps) {
    // Checked before each step, so steps that never wait, such as sends, do not run after the
    // deadline either.
    if (HSV_Expired(s)) {
      hsvLog_t("timeout").Int("line", step.line).Emit();
      hsvLog_t("done").Bool("ok", false).Int("line", step.line).Emit();
      return HSV_EXIT_FAILED;
    }
    hsvLog_t("step").Int("line", step.line).Str("text", HSV_LogText(step.source)).Emit();
    if (!step.verb->run(s, &step)) {
      hsvLog_t("done").Bool("ok", false).Int("line", step.line).Emit();
      return HSV_EXIT_FAILED;
    }
    // Leaves the loop with success; the steps after it are not run.
    if (step.verb->run == HSV_RunQuit) break;
  }
  hsvLog_t("done").Bool("ok", true).Emit();
  return HSV_EXIT_OK;
}

// svc_channel.cpp: the session of svclient once the channel is up: the
// packets it sends (header with the acknowledgements, its reliable commands,
// keyed moves, clc_EOF), the parsing of every message the server sends
// (server commands, the gamestate, snapshots with their deltas, downloads,
// voice, the message end) and the verbs that drive and check both.
// Owns the session's view of the server: configuration strings, baselines,
// the ring of server commands, the last snapshots. Never trusts a number of
// the server's: each read is checked against the message end, each index
// against its table, and nothing here raises an engine error (the delta
// readers' own checks are made first, on a copy of the read position).
#include "svc_local.h"
#include "net_scramble.h"

#include <algorithm>
#include <errno.h>
#include <math.h>

// ---- limits
#define GAMESTATE_MAX_ENTRIES (SVC_MAX_CONFIGSTRINGS + MAX_GENTITIES) // a longer gamestate is malformed
#define MESSAGE_MAX_COMMANDS 4096   // commands one message may hold before it counts as malformed
// The largest value an unsigned 16-bit size can carry, so the static buffer in ParseDownload holds
// whatever size a block announces.
#define DOWNLOAD_BLOCK_MAX 65535
#define SVC_MALFORMED_HEX_BYTES 256 // of a malformed message, logged (after unscrambling)

// Server-to-client command bytes.
enum {
  // The values are positions counted from 0, which makes svc_EOF 8 and svc_voip 10. They are bytes
  // on the wire, so a name inserted in the middle would shift the meaning of those after it.
  svc_bad, svc_nop, svc_gamestate, svc_configstring, svc_baseline, svc_serverCommand,
  svc_download, svc_snapshot, svc_EOF, svc_extension, svc_voip
};
// Client-to-server command bytes.
enum { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF, clc_voip };

// ---- the loopback trick
// Netchan_Transmit sends to the channel's address. Pointed at the loopback,
// the datagrams land in the server-side ring, from which they go out on our
// socket exactly as the engine built them.

static netadr_t LoopAddress(void) {
  netadr_t a;
  memset(&a, 0, sizeof(a));
  a.type = NA_LOOPBACK;
  return a;
}

// Empties the server-side loopback ring. With `send` set, each datagram is copied into its own
// vector and goes out on the socket; without it the datagrams are dropped. The static buffer is
// reused on every turn, hence the copy.
static void FlushLoop(svcSession_t *s, bool send) {
  static byte buffer[MAX_LOOPBACK_PACKET];
  for (;;) {
    msg_t m;
    MSG_InitOOB(&m, buffer, sizeof(buffer));
    netadr_t from;
    if (!NET_GetLoopPacket(NS_SERVER, &from, &m)) return;
    if (send) SVC_SendDatagram(s, std::vector<byte>(buffer, buffer + m.cursize));
  }
}

// Sends one channel message by redirecting the channel to the loopback for the length of this
// call. The real address is saved first and put back once the last fragment has left, so the rest
// of the session never sees the redirect.
static void ChannelTransmit(svcSession_t *s, int length, const byte *data) {
  // Whatever still lies in the ring is discarded first, otherwise it would go out as part of this
  // message.
  FlushLoop(s, false);
  netadr_t real = s->chan->remoteAddress;
  s->chan->remoteAddress = LoopAddress();
  Netchan_Transmit(s->chan, length, data);
  FlushLoop(s, true);
  // Fragments go one by one: the ring holds only a few datagrams.
  while (s->chan->unsentFragments) {
    Netchan_TransmitNextFragment(s->chan);
    FlushLoop(s, true);
  }
  s->chan->remoteAddress = real;
}

// ---- acknowledgements

static int MessageAck(const svcSession_t *s) {
  // Picks the message number the header acknowledges. A fixed value is sent as it is; a relative
  // one is added to the newest sequence, so -2 with message 50 last received gives 48. The other
  // modes acknowledge the newest message.
  switch (s->ackMsgMode) {
    case SVC_ACK_FIXED: return (int)s->ackMsgValue;
    case SVC_ACK_RELATIVE: return (int)(s->serverMessageSequence + s->ackMsgValue);
    default: return s->serverMessageSequence;
  }
}

// The same choice as MessageAck, made for server commands. The result goes into the header and
// also selects the command text that keys the scrambling and the moves.
static int ReliableAck(const svcSession_t *s) {
  switch (s->ackCmdMode) {
    case SVC_ACK_FIXED: return (int)s->ackCmdValue;
    case SVC_ACK_RELATIVE: return (int)(s->serverCommandSequence + s->ackCmdValue);
    default: return s->serverCommandSequence;
  }
}

// The server command an acknowledgement names, as the server finds it: by
// ring slot. With the acknowledgement frozen, the slot may since hold a
// newer command, in our ring as in the server's.
static const std::string &AckedCommand(const svcSession_t *s, int reliableAck) {
  // Masking needs the ring size to be a power of two. It also keeps odd acknowledgements inside
  // the array: in a ring of 64, for instance, 70 lands in slot 6 and -1 in slot 63.
  return s->serverCommands[reliableAck & (SVC_SERVER_COMMANDS - 1)];
}

// Both acknowledgements must be the ones the packet's header carries, since the key mixes the
// message number with a hash over the leading characters of the acknowledged command. SVC_RunMove
// therefore computes them just before it sends.
int SVC_MoveKey(const svcSession_t *s, int messageAck, int reliableAck) {
  return s->checksumFeed ^ messageAck ^ Com_HashKey(AckedCommand(s, reliableAck).c_str(), SVC_USERCMD_KEY_CHARS);
}

// ---- sending

bool SVC_SendChannel(svcSession_t *s, const std::function<void(msg_t *)> &body, const char *what) {
  // Nothing is built before the connection stands. Past this point the packet is put together in
  // wire order: three header longs, the unacknowledged commands, the caller's body, clc_EOF; then
  // it is scrambled and transmitted.
  if (!s->connected) {
    svcLogLine_t("error").Str("message", std::string(what) + " before the channel is up").Emit();
    return false;
  }
  static byte buffer[MAX_MSGLEN];
  msg_t m;
  MSG_Init(&m, buffer, sizeof(buffer));
  MSG_Bitstream(&m);
  // Taken once, so that the header, the scrambling key and the log line all use the same two
  // numbers.
  int messageAck = MessageAck(s), reliableAck = ReliableAck(s);
  MSG_WriteLong(&m, s->serverId);
  MSG_WriteLong(&m, messageAck);
  MSG_WriteLong(&m, reliableAck);
  int commands = 0;
  // Every command the server has not acknowledged is repeated in every packet, oldest first. With
  // 4 acknowledged and 7 the newest, commands 5, 6 and 7 are written; once 7 is acknowledged the
  // loop writes none.
  for (int i = s->reliableAcknowledge + 1; i <= s->reliableSequence; i++, commands++) {
    MSG_WriteByte(&m, clc_clientCommand);
    MSG_WriteLong(&m, i);
    MSG_WriteString(&m, s->clientCommands[i & (SVC_CLIENT_COMMANDS - 1)].c_str());
  }
  // The body sits between the reliable commands and clc_EOF. A null body leaves a packet that
  // carries just acknowledgements and pending commands, which is what the hello, ack and cmd
  // packets are.
  if (body) body(&m);
  MSG_WriteByte(&m, clc_EOF);
  // Tested before scrambling and before any session state changes: an oversized packet is not
  // sent, and the timers that SVC_KeepAlive reads stay as they were.
  if (m.overflowed) {
    svcLogLine_t("error").Str("message", std::string(what) + ": the packet does not fit a message").Emit();
    return false;
  }
  // Scrambling works on the finished bytes, so it comes after clc_EOF and the overflow test.
  // Anything written to the message later would go out unscrambled.
  int start = NET_ScrambleStart(m.data, m.cursize, NET_SCRAMBLE_HEADER_LONGS_TO_SERVER, NET_SCRAMBLE_MIN_START_TO_SERVER,
                                nullptr);
  // The key uses the same server id and acknowledgements as the header just written, plus the text
  // of the acknowledged command. A server id overridden for one move thus changes the key along
  // with the header.
  NET_ScrambleBytes(m.data, m.cursize, start, s->serverId ^ messageAck ^ s->challenge,
                    AckedCommand(s, reliableAck).c_str());
  ChannelTransmit(s, m.cursize, m.data);
  // These two values feed SVC_KeepAlive. Any packet counts as an acknowledgement, so a move or a
  // command sent in time spares a separate ack.
  s->lastChannelSend = SVC_Now();
  s->lastAckedMessages = s->messagesReceived;
  // The transmit has already advanced outgoingSequence, so the number this message went out under
  // is one less.
  svcLogLine_t("send-chan")
      .Str("what", what)
      .Int("sequence", s->chan->outgoingSequence - 1)
      .Int("serverId", s->serverId)
      .Int("messageAck", messageAck)
      .Int("reliableAck", reliableAck)
      .Int("commands", commands)
      .Int("bytes", m.cursize)
      .Emit();
  return true;
}

// Called from the receive loops to keep the channel going. Until the first gamestate arrives it
// repeats the hello at a fixed interval; afterwards it sends an ack, but only when messages have
// come in since the last packet and SVC_ACK_MSEC has passed. It stays quiet until
// SVC_RunWaitGamestate has started the channel.
void SVC_KeepAlive(svcSession_t *s) {
  if (!s->connected || !s->channelStarted) return;
  long long now = SVC_Now();
  if (!s->haveGamestate) {
    if (now - s->lastChannelSend >= SVC_GAMESTATE_RESEND_MSEC) SVC_SendChannel(s, nullptr, "hello");
    return;
  }
  if (s->messagesReceived != s->lastAckedMessages && now - s->lastChannelSend >= SVC_ACK_MSEC)
    SVC_SendChannel(s, nullptr, "ack");
}

// Receives until `done` holds or the deadline passes, acknowledging as it goes.
template <typename Done> static bool WaitFor(svcSession_t *s, Done done) {
  // The condition is tested before the deadline and before any receiving, so one that already
  // holds succeeds at once, even with the time used up. It may have side effects, as the one in
  // SVC_RunExpectServerCmd does; it is not called again after it returns true.
  while (!done()) {
    if (SVC_Expired(s)) return false;
    SVC_KeepAlive(s);
    // The wait is cut to SVC_ACK_MSEC so that a quiet socket still lets SVC_KeepAlive and the
    // deadline have their turn.
    SVC_ReceiveOne(s, SVC_Now() + SVC_ACK_MSEC);
  }
  return true;
}

// ---- reading bounded

// Whether the last read stayed inside the message.
static bool Inside(const msg_t *msg) { return msg->readcount <= msg->cursize; }

// Counts and logs a bad message and always returns false, so a parser can fail with `return
// Malformed(...)`. It leaves the read position alone; \"at\" in the log is where reading stood
// when the problem was noticed.
static bool Malformed(svcSession_t *s, const msg_t *msg, const std::string &why) {
  s->messagesMalformed++;
  std::string hex;
  // Two hex digits and the terminator fit in here.
  char b[4];
  for (int i = 0; i < msg->cursize && i < SVC_MALFORMED_HEX_BYTES; i++) {
    snprintf(b, sizeof(b), "%02x", msg->data[i]);
    hex += b;
  }
  svcLogLine_t("malformed")
      .Int("sequence", s->serverMessageSequence)
      .Int("at", msg->readcount)
      .Int("bytes", msg->cursize)
      .Str("reason", why)
      .Str("data", hex)
      .Emit();
  return false;
}

// The delta readers raise a drop error on a bad field count: look at it on
// a copy of the read position first.
static bool EntityDeltaSane(const msg_t *msg) {
  // The copy has a read position of its own, so the real message still stands at the first bit of
  // the delta when MSG_ReadDeltaEntity gets it.
  msg_t peek = *msg;
  if (MSG_ReadBits(&peek, 1) == 1) return Inside(&peek);  // removal
  if (MSG_ReadBits(&peek, 1) == 0) return Inside(&peek);  // unchanged
  int lc = MSG_ReadByte(&peek);
  // A count equal to the table size is legal, as it says that the last field is the last one sent.
  // One more would lead the reader past the table.
  return Inside(&peek) && lc >= 0 && lc <= numEntityStateFields;
}

// A player delta has no removal or unchanged bit in front; the field count is its first byte.
// Otherwise this is the same check as EntityDeltaSane.
static bool PlayerDeltaSane(const msg_t *msg) {
  msg_t peek = *msg;
  int lc = MSG_ReadByte(&peek);
  return Inside(&peek) && lc >= 0 && lc <= numPlayerStateFields;
}

// ---- server commands

static void SetConfigstring(svcSession_t *s, int index, const std::string &text, const char *how) {
  // The full text is stored and just the logged copy is cut. The index is used as it comes, so
  // callers check its range first.
  s->configstrings[index] = text;
  svcLogLine_t("cs").Str("via", how).Int("index", index).Int("length", (long long)text.size()).Str("text", text.size() > SVC_LOG_TEXT_MAX ? text.substr(0, SVC_LOG_TEXT_MAX) : text).Emit();
  // The system info string carries the server's id, which every later packet header and scrambling
  // key uses. A value that does not parse as a 32-bit number leaves the old id in place.
  if (index == SVC_SYSTEMINFO) {
    long long id;
    if (SVC_ParseInt(Info_ValueForKey(text.c_str(), "sv_serverid"), INT32_MIN, INT32_MAX, &id)) s->serverId = (int)id;
  }
}

// What the client itself makes of a server command: the configuration
// string forms are applied here, everything is logged and kept for checks.
static void ServerCommand(svcSession_t *s, int sequence, const std::string &text) {
  // Logged with the words the engine's tokenizer makes of it, as a client would run it.
  Cmd_TokenizeString(text.c_str());
  svcLogLine_t("servercmd").Int("sequence", sequence).Str("text", text).Int("argc", Cmd_Argc())
      .Str("arg1", Cmd_Argv(1)).Int("arg2length", (long long)strlen(Cmd_Argv(2))).Emit();
  // The log is bounded by dropping its oldest entry, so a command that no check picks up is
  // eventually forgotten.
  if (s->serverCommandLog.size() >= SVC_MAX_SERVER_COMMAND_LOG) s->serverCommandLog.pop_front();
  s->serverCommandLog.emplace_back(sequence, text);
  std::string verb = Cmd_Argv(0);
  // Everything but the configuration string forms ends here, logged and kept but without effect on
  // the session.
  if (verb != "cs" && verb != "bcs0" && verb != "bcs1" && verb != "bcs2") return;
  long long index;
  if (!SVC_ParseInt(Cmd_Argv(1), 0, SVC_MAX_CONFIGSTRINGS - 1, &index)) {
    svcLogLine_t("bad-cs").Str("text", text).Str("reason", "index").Emit();
    return;
  }
  std::string piece = Cmd_Argv(2);
  int i = (int)index;
  if (verb == "cs") {
    // A complete string replaces whatever was being assembled for this index, so a later bcs1 or
    // bcs2 cannot continue the abandoned pieces.
    s->bigConfigstrings.erase(i);
    SetConfigstring(s, i, piece, "cs");
  } else if (verb == "bcs0") {
    // Large strings arrive in pieces: bcs0 opens or restarts one, bcs1 appends, bcs2 appends and
    // finishes. The pieces \"ab\", \"cd\" and \"ef\" for index 5 become \"abcdef\", and
    // configstrings[5] keeps its old text until the bcs2.
    s->bigConfigstrings[i] = piece;
  } else if (!s->bigConfigstrings.count(i)) {
    // A continuation with no opening piece is logged and dropped; it does not make the message
    // malformed.
    svcLogLine_t("bad-cs").Str("text", text).Str("reason", verb + " without bcs0").Emit();
  } else if (verb == "bcs1") {
    s->bigConfigstrings[i] += piece;
  } else {
    // The full text is joined into its own string before the entry is erased, so it outlives the
    // piece it was built from.
    std::string whole = s->bigConfigstrings[i] + piece;
    s->bigConfigstrings.erase(i);
    SetConfigstring(s, i, whole, "bcs");
  }
}

static bool ParseServerCommand(svcSession_t *s, msg_t *msg) {
  // Number and text are both read before anything is decided, because even a repeated command must
  // be consumed to reach the next one. At sequence 10, a message holding 9, 10 and 11 has just 11
  // run.
  int sequence = MSG_ReadLong(msg);
  std::string text = MSG_ReadString(msg);
  if (!Inside(msg)) return Malformed(s, msg, "server command past the end");
  // Every message repeats what we have not acknowledged: old ones are normal.
  if (sequence <= s->serverCommandSequence) return true;
  // A gap is logged but does not stop the parse; the sequence jumps to the command received.
  // Before the first gamestate there is no known starting number, so nothing is reported.
  if (sequence > s->serverCommandSequence + 1 && s->haveGamestate)
    svcLogLine_t("servercmd-gap").Int("expected", s->serverCommandSequence + 1).Int("got", sequence).Emit();
  // Sequence and ring slot are updated together, since ReliableAck reports the one and
  // AckedCommand looks up the other when the next packet is keyed.
  s->serverCommandSequence = sequence;
  s->serverCommands[sequence & (SVC_SERVER_COMMANDS - 1)] = text;
  ServerCommand(s, sequence, text);
  return true;
}

// ---- the gamestate

static bool ParseGamestate(svcSession_t *s, msg_t *msg) {
  // The sequence is read and checked before the old map's state is wiped, so a message cut off
  // right here leaves that state alone.
  int sequence = MSG_ReadLong(msg);
  if (!Inside(msg)) return Malformed(s, msg, "gamestate past the end");
  // A new gamestate starts the map afresh.
  for (auto &cs : s->configstrings) cs.clear();
  s->bigConfigstrings.clear();
  s->baselines.clear();
  for (auto &f : s->snapshots) f = svcSnapshot_t();
  s->snap = svcSnapshot_t();
  // Server commands count on from this number: after a gamestate that says 20, a repeated 20 is
  // skipped as old and 21 is the next one to run. The ring of command texts is not cleared, as
  // keys are still looked up in it.
  s->serverCommandSequence = sequence;

  // Starting at -1 lets index 0 count as ascending. The order and empty-string flags are only
  // reported in the log line; neither rejects the gamestate.
  int lastIndex = -1, lastBaseline = -1, strings = 0;
  bool ascending = true, emptyString = false;
  entityState_t nullstate;
  memset(&nullstate, 0, sizeof(nullstate));
  for (int entries = 0;; entries++) {
    // Bounds the loop in case the end marker never comes.
    if (entries > GAMESTATE_MAX_ENTRIES) return Malformed(s, msg, "gamestate with too many entries");
    int cmd = MSG_ReadByte(msg);
    if (!Inside(msg)) return Malformed(s, msg, "gamestate without its end");
    if (cmd == svc_EOF) break;
    if (cmd == svc_configstring) {
      int index = MSG_ReadShort(msg);
      std::string text = MSG_ReadBigString(msg);
      if (!Inside(msg)) return Malformed(s, msg, "configuration string past the end");
      // The range test comes before SetConfigstring, which indexes the table directly.
      if (index < 0 || index >= SVC_MAX_CONFIGSTRINGS) return Malformed(s, msg, "configuration string index " + std::to_string(index));
      if (index <= lastIndex) ascending = false;
      if (text.empty()) emptyString = true;
      lastIndex = index;
      strings++;
      // Going through SetConfigstring means the system info string sets serverId during the parse,
      // so the log line at the end already shows the new id.
      SetConfigstring(s, index, text, "gamestate");
    } else if (cmd == svc_baseline) {
      int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
      if (!Inside(msg)) return Malformed(s, msg, "baseline past the end");
      if (number < 0 || number >= MAX_GENTITIES) return Malformed(s, msg, "baseline number " + std::to_string(number));
      // Must come before MSG_ReadDeltaEntity, which raises an engine error on a bad count instead
      // of returning.
      if (!EntityDeltaSane(msg)) return Malformed(s, msg, "baseline with a bad field count");
      entityState_t es;
      // A baseline has no earlier state to build on, so it is a delta against an all-zero entity.
      MSG_ReadDeltaEntity(msg, &nullstate, &es, number);
      if (!Inside(msg)) return Malformed(s, msg, "baseline past the end");
      if (number <= lastBaseline) ascending = false;
      lastBaseline = number;
      // Baselines are kept by entity number for ParseEntities, which uses them when an entity is
      // not in the snapshot's base. A number sent twice keeps the later state.
      s->baselines[number] = es;
    } else {
      return Malformed(s, msg, "bad command byte " + std::to_string(cmd) + " in the gamestate");
    }
  }
  // Slot and feed follow the end marker. They are stored, haveGamestate is set and the counter
  // moves only after both were read inside the message, so SVC_RunWaitGamestate never takes a
  // truncated gamestate for a complete one.
  int clientNum = MSG_ReadLong(msg);
  int feed = MSG_ReadLong(msg);
  if (!Inside(msg)) return Malformed(s, msg, "gamestate without slot and feed");
  s->clientNum = clientNum;
  s->checksumFeed = feed;
  s->haveGamestate = true;
  s->gamestates++;
  std::string baselineList;
  for (const auto &b : s->baselines) baselineList += (baselineList.empty() ? "" : ",") + std::to_string(b.first);
  svcLogLine_t("gamestate")
      .Int("message", s->serverMessageSequence)
      .Int("commandSequence", sequence)
      .Int("configstrings", strings)
      .Bool("ascending", ascending)
      .Bool("emptyString", emptyString)
      .Str("baselines", baselineList)
      .Int("clientNum", clientNum)
      .Int("checksumFeed", feed)
      .Int("serverId", s->serverId)
      .Emit();
  return true;
}

// ---- snapshots

static const entityState_t *FindEntity(const std::vector<entityState_t> &list, int number) {
  // The result points into the list and holds only until that list changes. A number that is not
  // in it gives nullptr.
  for (const auto &e : list)
    if (e.number == number) return &e;
  return nullptr;
}

// The entity list: deltas in ascending number against the base's entity of
// that number, or against the baseline for a new one.
static bool ParseEntities(svcSession_t *s, msg_t *msg, const svcSnapshot_t *base, svcSnapshot_t *snap) {
  static const std::vector<entityState_t> none;
  // Two ascending lists are merged here, the base's entities and the deltas sent. With 3, 7 and 9
  // in the base and deltas for 7 and 8, entity 3 is copied, 7 is built on the old 7, 8 on its
  // baseline, and 9 is copied after the end marker. Without a base the old list is empty.
  const std::vector<entityState_t> &old = base ? base->entities : none;
  size_t oldIndex = 0;
  int lastNumber = -1;
  entityState_t nullstate;
  memset(&nullstate, 0, sizeof(nullstate));
  for (int count = 0;; count++) {
    if (count > MAX_GENTITIES) return Malformed(s, msg, "entity list without its end");
    int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
    if (!Inside(msg)) return Malformed(s, msg, "entity list past the end");
    if (number == SVC_ENTITY_END) break;
    // The merge relies on strictly ascending numbers; a repeated one is rejected as well.
    if (number <= lastNumber) return Malformed(s, msg, "entity numbers not ascending");
    lastNumber = number;
    // Entities of the base below this number are unchanged.
    while (oldIndex < old.size() && old[oldIndex].number < number) snap->entities.push_back(old[oldIndex++]);
    const entityState_t *from = nullptr;
    if (oldIndex < old.size() && old[oldIndex].number == number) {
      // The index moves past the matched entity whether the delta changes or removes it. A removed
      // entity is therefore not copied back with the rest of the base at the end.
      from = &old[oldIndex++];
    } else {
      auto b = s->baselines.find(number);
      // An entity new to the snapshot starts from its baseline, or from zeros if the gamestate
      // gave none for that number.
      from = b != s->baselines.end() ? &b->second : &nullstate;
    }
    if (!EntityDeltaSane(msg)) return Malformed(s, msg, "entity with a bad field count");
    entityState_t es;
    MSG_ReadDeltaEntity(msg, from, &es, number);
    if (!Inside(msg)) return Malformed(s, msg, "entity past the end");
    // The delta reader marks a removal by setting the number to ENTITYNUM_NONE; such an entity is
    // left out of the new list.
    if (es.number != ENTITYNUM_NONE) snap->entities.push_back(es);
  }
  while (oldIndex < old.size()) snap->entities.push_back(old[oldIndex++]);
  return true;
}

static bool ParseSnapshot(svcSession_t *s, msg_t *msg) {
  // The snapshot is built in a local and copied into the session at the very end, so a malformed
  // one leaves both the ring and s->snap untouched.
  svcSnapshot_t snap;
  snap.messageNum = s->serverMessageSequence;
  snap.serverTime = MSG_ReadLong(msg);
  snap.deltaNum = MSG_ReadByte(msg);
  snap.snapFlags = MSG_ReadByte(msg);
  snap.areabytes = MSG_ReadByte(msg);
  if (!Inside(msg)) return Malformed(s, msg, "snapshot past the end");
  // The count decides how many bytes the next read writes into areamask, so it is checked first.
  if (snap.areabytes < 0 || snap.areabytes > SVC_MAX_AREA_BYTES) return Malformed(s, msg, "area byte count " + std::to_string(snap.areabytes));
  MSG_ReadData(msg, snap.areamask, snap.areabytes);
  if (!Inside(msg)) return Malformed(s, msg, "area bits past the end");

  const svcSnapshot_t *base = nullptr;
  snap.valid = true;
  // deltaNum is a distance back in messages, and 0 means a full snapshot. Message 105 with a
  // deltaNum of 3 builds on message 102.
  if (snap.deltaNum) {
    const svcSnapshot_t &b = s->snapshots[(snap.messageNum - snap.deltaNum) & (SVC_SNAPSHOT_BACKUP - 1)];
    // The slot alone proves nothing, as a later message may have taken it over; in a ring of 32,
    // for example, 134 shares a slot with 102. Comparing the stored message number settles it.
    if (b.valid && b.messageNum == snap.messageNum - snap.deltaNum) base = &b;
    else snap.valid = false;  // still read, to stay in step with the message
  }
  if (!PlayerDeltaSane(msg)) return Malformed(s, msg, "player state with a bad field count");
  MSG_ReadDeltaPlayerstate(msg, base ? &base->ps : nullptr, &snap.ps);
  if (!Inside(msg)) return Malformed(s, msg, "player state past the end");
  if (!ParseEntities(s, msg, base, &snap)) return false;

  // Snapshots whose base was not held are counted too, as they were read in full. The count
  // therefore tells that snapshots arrive, not that s->snap has changed.
  s->snapshotsReceived++;
  svcLogLine_t line("snapshot");
  line.Int("message", snap.messageNum).Int("serverTime", snap.serverTime).Int("deltaNum", snap.deltaNum)
      .Int("snapFlags", snap.snapFlags).Int("areabytes", snap.areabytes).Bool("valid", snap.valid)
      .Int("entities", (long long)snap.entities.size());
  std::string numbers;
  for (const auto &e : snap.entities) numbers += (numbers.empty() ? "" : ",") + std::to_string(e.number);
  line.Str("numbers", numbers).Int("psClientNum", snap.ps.clientNum).Int("commandTime", snap.ps.commandTime).Emit();
  // `base` points into this ring, so the slot is written only after the last use of it. An invalid
  // snapshot is stored as well; its flag keeps later ones from building on it.
  s->snapshots[snap.messageNum & (SVC_SNAPSHOT_BACKUP - 1)] = snap;
  // s->snap holds the last snapshot that could be decoded, which is what the expect verbs test and
  // what a delta move must match.
  if (snap.valid) s->snap = snap;
  return true;
}

// ---- downloads and voice: read to stay in step, logged

static bool ParseDownload(svcSession_t *s, msg_t *msg) {
  // MSG_ReadShort returns a signed value; the cast brings block numbers above 32767 back to
  // positive and makes the 0xffff test below work.
  int block = (unsigned short)MSG_ReadShort(msg);
  if (!Inside(msg)) return Malformed(s, msg, "download past the end");
  if (block == 0xffff) {
    std::string address = MSG_ReadString(msg);
    int size = MSG_ReadLong(msg), flags = MSG_ReadLong(msg);
    if (!Inside(msg)) return Malformed(s, msg, "download redirect past the end");
    svcLogLine_t("download-redirect").Str("address", address).Int("size", size).Int("flags", flags).Emit();
    return true;
  }
  // Just block 0 carries the total size. The -2 in the log marks a later block and stays distinct
  // from -1, which announces an error text.
  int total = -2;
  if (block == 0) {
    total = MSG_ReadLong(msg);
    if (!Inside(msg)) return Malformed(s, msg, "download past the end");
    if (total == -1) {
      std::string text = MSG_ReadString(msg);
      if (!Inside(msg)) return Malformed(s, msg, "download error past the end");
      svcLogLine_t("download-error").Str("text", text).Emit();
      return true;
    }
  }
  int size = (unsigned short)MSG_ReadShort(msg);
  if (!Inside(msg) || size > DOWNLOAD_BLOCK_MAX) return Malformed(s, msg, "download block size");
  static byte data[DOWNLOAD_BLOCK_MAX];
  // The contents go into a scratch buffer and are not kept; reading them moves the position on to
  // the next command.
  MSG_ReadData(msg, data, size);
  if (!Inside(msg)) return Malformed(s, msg, "download block past the end");
  svcLogLine_t("download-block").Int("block", block).Int("total", total).Int("size", size).Emit();
  return true;
}

// The header is read in wire order, and one bounds check after the six reads is enough because
// none of the values is used before it. The size is also held against the buffer before the data
// is read.
static bool ParseVoip(svcSession_t *s, msg_t *msg) {
  int sender = MSG_ReadShort(msg);
  int generation = MSG_ReadByte(msg);
  int sequence = MSG_ReadLong(msg);
  int frames = MSG_ReadByte(msg);
  int size = (unsigned short)MSG_ReadShort(msg);
  int flags = MSG_ReadBits(msg, 2);
  if (!Inside(msg) || size > MAX_MSGLEN) return Malformed(s, msg, "voice packet header");
  static byte data[MAX_MSGLEN];
  MSG_ReadData(msg, data, size);
  if (!Inside(msg)) return Malformed(s, msg, "voice packet past the end");
  svcLogLine_t("voip").Int("sender", sender).Int("generation", generation).Int("sequence", sequence)
      .Int("frames", frames).Int("size", size).Int("flags", flags).Emit();
  return true;
}

// ---- one message

bool SVC_ParseServerMessage(svcSession_t *s, msg_t *msg) {
  // The channel accepted the header: its first word is the message's sequence.
  const byte *d = msg->data;
  // Little-endian, assembled from raw bytes so that the read position does not move: 2a 01 00 00
  // gives 0x12a, message 298. The fragment flag in the top bit is not part of the number.
  s->serverMessageSequence =
      (int)(((uint32_t)d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16 | (uint32_t)d[3] << 24) & ~FRAGMENT_BIT);
  // Counted before anything is parsed, so a malformed message too makes SVC_KeepAlive send an
  // acknowledgement.
  s->messagesReceived++;
  // Scrambled after the opening long, keyed by the client command it names.
  {
    byte *payload = msg->data + msg->readcount;
    int size = msg->cursize - msg->readcount;
    int executed = 0;
    // Besides the start offset this yields the client command number from the opening long. It is
    // needed now, because that command's text is part of the key for the bytes that follow.
    int start = NET_ScrambleStart(payload, size, NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT, NET_SCRAMBLE_MIN_START_TO_CLIENT,
                                  &executed);
    NET_ScrambleBytes(payload, size, start, s->challenge ^ s->serverMessageSequence,
                      s->clientCommands[executed & (SVC_CLIENT_COMMANDS - 1)].c_str());
  }
  // Bit reading begins only after the payload has been unscrambled in place. The opening long is
  // then read again, this time through the message reader, so the position advances past it.
  MSG_Bitstream(msg);
  int executed = MSG_ReadLong(msg);
  if (!Inside(msg)) return Malformed(s, msg, "message shorter than its opening");
  // The acknowledgement must name a command already sent and no older than the ring reaches. With
  // 64 slots and 100 as the newest, 36 to 100 would be accepted.
  if (executed > s->reliableSequence || executed < s->reliableSequence - SVC_CLIENT_COMMANDS) {
    // The return value is ignored on purpose: the bad number is logged and counted,
    // reliableAcknowledge keeps its value, and the rest of the message is still parsed.
    Malformed(s, msg, "acknowledges client command " + std::to_string(executed) + " of " + std::to_string(s->reliableSequence));
  } else {
    // From here on SVC_SendChannel stops repeating commands up to this number, which also makes
    // room in the ring for SVC_RunCmd.
    s->reliableAcknowledge = executed;
  }
  std::string seen;
  for (int count = 0;; count++) {
    if (count > MESSAGE_MAX_COMMANDS) return Malformed(s, msg, "too many commands");
    int cmd = MSG_ReadByte(msg);
    if (!Inside(msg)) return Malformed(s, msg, "message without svc_EOF");
    bool ok = true;
    switch (cmd) {
      case svc_nop: break;
      case svc_serverCommand: ok = ParseServerCommand(s, msg); break;
      case svc_gamestate: ok = ParseGamestate(s, msg); break;
      case svc_snapshot: ok = ParseSnapshot(s, msg); break;
      case svc_download: ok = ParseDownload(s, msg); break;
      case svc_voip: ok = ParseVoip(s, msg); break;
      case svc_EOF: {
        // A newer command may follow behind an extension marker. The last
        // byte's spare bits are scrambled too and may decode as one: a
        // marker counts only when something follows it.
        msg_t peek = *msg;
        if (MSG_ReadByte(&peek) == svc_extension && peek.readcount < peek.cursize) {
          *msg = peek;
          // This continues the for loop, not the switch: the command behind the marker is read by
          // the next turn like any other.
          continue;
        }
        MSG_BeginReadingUncompressed(msg);
        int tail = msg->cursize - msg->readcount;
        svcLogLine_t("message").Int("sequence", s->serverMessageSequence).Int("executed", executed)
            .Int("serverCommandSequence", s->serverCommandSequence).Int("tail", tail > 0 ? tail : 0).Emit();
        return true;
      }
      // Configuration strings and baselines are valid only inside a gamestate, so they end up here
      // too. The length of an unknown command cannot be told, which leaves no way to skip it and
      // go on.
      default: return Malformed(s, msg, "bad command byte " + std::to_string(cmd));
    }
    // The parser that failed has already logged why. The read position is no longer at a command
    // boundary, so the rest is given up.
    if (!ok) return false;
  }
}

// ---- state fields by name

static std::string NoSpaces(const char *name) {
  // Some field names in a table may contain spaces; stripping them lets a script name the field as
  // a single word.
  std::string out;
  for (const char *p = name; *p; p++)
    if (*p != ' ') out += *p;
  return out;
}

// Looks a field up by name in an engine delta table and returns its value as a double, whatever
// its stored type. For an unknown name it returns false and leaves *value as it was.
bool SVC_StateField(const netField_t *fields, int count, const void *state, const std::string &name, double *value) {
  for (int i = 0; i < count; i++) {
    if (NoSpaces(fields[i].name) != name) continue;
    const byte *p = (const byte *)state + fields[i].offset;
    // In these tables a bit count of 0 marks a float; the other fields are read as ints. Copying
    // the bytes avoids reading memory through a pointer of the wrong type.
    if (fields[i].bits == 0) {
      float f;
      memcpy(&f, p, sizeof(f));
      *value = f;
    } else {
      int v;
      memcpy(&v, p, sizeof(v));
      *value = v;
    }
    return true;
  }
  // Fields that travel outside the delta tables.
  if (name == "number" && fields == entityStateFields) {
    *value = ((const entityState_t *)state)->number;
    return true;
  }
  // The state arrives as a bare pointer, so the table passed with it is what tells its real type.
  // That is why the table is compared before the cast.
  if (name == "clientNum" && fields == playerStateFields) {
    *value = ((const playerState_t *)state)->clientNum;
    return true;
  }
  return false;
}

static bool Compare(double a, const std::string &op, double b) {
  // The tolerance absorbs float rounding: a field holding 0.1 as a float differs slightly from the
  // 0.1 parsed as a double, yet == holds. The strict < and > use no tolerance.
  const double eps = 1e-4;
  if (op == "==") return fabs(a - b) <= eps;
  if (op == "!=") return fabs(a - b) > eps;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b + eps;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b - eps;
  return false;
}

// ---- verb runners

static bool Expect(const char *verb, bool ok, svcLogLine_t line) {
  // The line is taken by value with the caller's own fields already in it; verb and result are
  // added last. Returning `ok` lets a runner end with this call.
  line.Str("verb", verb).Bool("ok", ok).Emit();
  return ok;
}

bool SVC_RunWaitGamestate(svcSession_t *s, const svcStep_t *step) {
  if (!s->connected) {
    svcLogLine_t("error").Int("line", step->line).Str("message", "wait-gamestate before connectResponse").Emit();
    return false;
  }
  // Comparing with the count at the start means that only a gamestate arriving from now on
  // satisfies the wait, so the verb can be used again for a map change.
  int before = s->gamestates;
  if (!s->channelStarted) {
    s->channelStarted = true;
    // serverId 0 is never the server's: it answers with the gamestate.
    SVC_SendChannel(s, nullptr, "hello");
  }
  bool ok = WaitFor(s, [&] { return s->gamestates > before; });
  svcLogLine_t line("expect");
  if (ok) line.Int("serverId", s->serverId).Int("clientNum", s->clientNum).Int("checksumFeed", s->checksumFeed);
  else line.Str("reason", "timeout");
  return Expect("wait-gamestate", ok, line);
}

static const struct {
  // Maps script names to places in usercmd_t. The kind sets both the accepted range and how many
  // bytes ApplyMovePair writes, so it must match the type of the member.
  const char *name;
  size_t offset;
  int kind;  // 0 int, 1 signed char, 2 byte
} moveFields[] = {
    {"serverTime", offsetof(usercmd_t, serverTime), 0},
    {"angles0", offsetof(usercmd_t, angles[0]), 0},
    {"angles1", offsetof(usercmd_t, angles[1]), 0},
    {"angles2", offsetof(usercmd_t, angles[2]), 0},
    {"forwardmove", offsetof(usercmd_t, forwardmove), 1},
    {"rightmove", offsetof(usercmd_t, rightmove), 1},
    {"upmove", offsetof(usercmd_t, upmove), 1},
    {"buttons0", offsetof(usercmd_t, buttons[0]), 2},
    {"buttons1", offsetof(usercmd_t, buttons[1]), 2},
    {"weapon", offsetof(usercmd_t, weapon), 2},
    {"flags", offsetof(usercmd_t, flags), 2},
    {"doubleTap", offsetof(usercmd_t, doubleTap), 2},
    {"identClient", offsetof(usercmd_t, identClient), 2},
};

// Applies move pairs to a command; false with *err for an unknown field or value.
static bool ApplyMovePair(usercmd_t *cmd, const std::string &key, const std::string &value, std::string *err) {
  for (const auto &f : moveFields) {
    if (key != f.name) continue;
    long long v;
    // The range follows the kind: forwardmove takes -128 to 127, buttons0 takes 0 to 255, and
    // serverTime the full int range.
    long long lo = f.kind == 0 ? INT32_MIN : f.kind == 1 ? -128 : 0, hi = f.kind == 0 ? INT32_MAX : f.kind == 1 ? 127 : 255;
    if (!SVC_ParseInt(value, lo, hi, &v)) {
      *err = key + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    // An int is copied whole, other kinds are stored as one byte; a rightmove of -1 becomes 0xff,
    // which reads back as -1 through the signed member.
    byte *p = (byte *)cmd + f.offset;
    if (f.kind == 0) {
      int i = (int)v;
      memcpy(p, &i, sizeof(i));
    } else {
      *p = (byte)(v & 0xff);
    }
    return true;
  }
  *err = "unknown move field " + key;
  return false;
}

// Runs the pairs through the same ApplyMovePair on a scratch command, so a pair accepted here is
// also accepted by SVC_RunMove. That function ignores the parse results of delta and serverid,
// relying on this check. The first bad pair stops it and sets *err.
bool SVC_CheckMovePairs(const std::vector<std::pair<std::string, std::string>> &pairs, std::string *err) {
  usercmd_t scratch = {};
  for (const auto &p : pairs) {
    if (p.first == "delta" || p.first == "serverid") {
      long long v;
      if (!SVC_ParseInt(p.second, INT32_MIN, INT32_MAX, &v)) {
        *err = p.first + " needs a number";
        return false;
      }
      continue;
    }
    if (!ApplyMovePair(&scratch, p.first, p.second, err)) return false;
  }
  return true;
}

bool SVC_RunMove(svcSession_t *s, const svcStep_t *step) {
  int count = (int)step->num;
  bool delta = true;
  bool serverIdGiven = false;
  long long serverId = 0;
  // Starting from the last command carries angles, buttons and the rest over; a step names only
  // what it changes.
  usercmd_t cmd = s->lastCmd;
  // Each command is one millisecond past the last one sent and never
  // behind the server's clock, so the server runs every one of them.
  int before = s->lastCmd.serverTime > s->snap.serverTime ? s->lastCmd.serverTime : s->snap.serverTime;
  bool timeGiven = false;
  std::string err;
  for (const auto &p : step->pairs) {
    long long v = 0;
    if (p.first == "delta") {
      SVC_ParseInt(p.second, INT32_MIN, INT32_MAX, &v);
      delta = v != 0;
    } else if (p.first == "serverid") {
      SVC_ParseInt(p.second, INT32_MIN, INT32_MAX, &serverId);
      serverIdGiven = true;
    } else {
      if (!ApplyMovePair(&cmd, p.first, p.second, &err)) return false;
      if (p.first == "serverTime") timeGiven = true;
    }
  }
  // A given serverTime becomes the time of the first command. With 5000 and a count of 3, `before`
  // is 4999 and the commands get 5000, 5001 and 5002.
  if (timeGiven) before = cmd.serverTime - 1;
  std::vector<usercmd_t> cmds((size_t)count, cmd);
  for (int i = 0; i < count; i++) cmds[(size_t)i].serverTime = before + 1 + i;

  // An id given in the step replaces the session's for this one packet, header and scrambling key
  // alike, and is put back after the send.
  int saved = s->serverId;
  if (serverIdGiven) s->serverId = (int)serverId;
  int messageAck = MessageAck(s), reliableAck = ReliableAck(s);
  // SVC_SendChannel works out the same two acknowledgements again. Nothing is received in between,
  // so the key matches the header.
  int key = SVC_MoveKey(s, messageAck, reliableAck);
  // The real client asks for a delta only against the snapshot it holds.
  bool useDelta = delta && s->snap.valid && s->snap.messageNum == s->serverMessageSequence;
  bool sent = SVC_SendChannel(
      s,
      [&](msg_t *m) {
        MSG_WriteByte(m, useDelta ? clc_move : clc_moveNoDelta);
        MSG_WriteByte(m, count);
        usercmd_t nullcmd = {};
        const usercmd_t *from = &nullcmd;
        for (const auto &c : cmds) {
          // The first command is a delta from an all-zero one, each later one from the command
          // before it, so the order in the vector is also the order in which they must be decoded.
          MSG_WriteDeltaUsercmdKey(m, key, from, &c);
          from = &c;
        }
      },
      "move");
  s->serverId = saved;
  // Remembered even when the send failed, so the next move's times still go on from here. The test
  // on count guards back(), which must not be called on an empty vector.
  if (count > 0) s->lastCmd = cmds.back();
  svcLogLine_t("move").Int("count", count).Bool("delta", useDelta).Int("key", key)
      .Int("firstTime", count ? cmds.front().serverTime : 0).Int("lastTime", count ? cmds.back().serverTime : 0).Emit();
  return sent;
}

bool SVC_RunMoveFor(svcSession_t *s, const svcStep_t *step) {
  // Sends single moves at a steady pace. In this step num is the interval between them and msec
  // the total length, so the copy handed to SVC_RunMove gets a num of 1.
  svcStep_t move = *step;
  move.num = 1;
  const long long interval = step->num;
  const long long start = SVC_Now(), until = start + step->msec;
  const long long snapshotsBefore = s->snapshotsReceived, malformedBefore = s->messagesMalformed;
  // nextMove starts at the present moment, so the first command goes out at once.
  long long nextMove = start, moves = 0, lastSnapshotAt = start, maxGap = 0, seen = s->snapshotsReceived;
  bool sent = true;
  while (SVC_Now() < until && !SVC_Expired(s) && sent) {
    long long now = SVC_Now();
    if (now >= nextMove) {
      sent = SVC_RunMove(s, &move);
      // With an interval of 50 and a move due at 1000, sending it at 1010 schedules the next for
      // 1050, which keeps the rhythm. Sending it at 1200 schedules the next for 1250.
      moves++;
      // After a stall the next command waits a whole interval: no burst to catch up.
      nextMove = nextMove + interval > now ? nextMove + interval : now + interval;
    }
    SVC_KeepAlive(s);
    // The wait ends at the next move or at the end of the run, whichever comes first, so receiving
    // does not delay a command.
    SVC_ReceiveOne(s, std::min(until, nextMove));
    if (s->snapshotsReceived != seen) {
      seen = s->snapshotsReceived;
      maxGap = std::max(maxGap, SVC_Now() - lastSnapshotAt);
      lastSnapshotAt = SVC_Now();
    }
  }
  // The silence after the last snapshot counts too; without this a server that stopped sending
  // halfway would still show a small gap.
  maxGap = std::max(maxGap, SVC_Now() - lastSnapshotAt);
  // Success means the full time was run: a failed send or the script's own deadline ends the loop
  // early.
  bool ok = sent && SVC_Now() >= until;
  svcLogLine_t line("expect");
  line.Int("msec", SVC_Now() - start).Int("moves", moves).Int("snapshots", s->snapshotsReceived - snapshotsBefore)
      .Int("malformed", s->messagesMalformed - malformedBefore).Int("maxGapMsec", maxGap);
  if (!ok) line.Str("reason", sent ? "timeout" : "send failed");
  return Expect("move-for", ok, line);
}

bool SVC_RunCmd(svcSession_t *s, const svcStep_t *step) {
  // A full ring means the next slot still holds a command the server has not acknowledged.
  // Overwriting it would lose text that must be repeated and that may key a server message.
  if (s->reliableSequence - s->reliableAcknowledge >= SVC_CLIENT_COMMANDS) {
    svcLogLine_t("error").Int("line", step->line).Str("message", "client command overflow").Emit();
    return false;
  }
  // The command is entered in the ring and then sent with no body, because SVC_SendChannel writes
  // all pending commands itself. It goes on being repeated until a server message acknowledges it.
  s->reliableSequence++;
  s->clientCommands[s->reliableSequence & (SVC_CLIENT_COMMANDS - 1)] = step->text;
  svcLogLine_t("cmd").Int("sequence", s->reliableSequence).Str("text", step->text).Emit();
  return SVC_SendChannel(s, nullptr, "cmd");
}

bool SVC_RunCmdRaw(svcSession_t *s, const svcStep_t *step) {
  // Outside the ring: the server sees exactly this sequence, once.
  int sequence = (int)step->num;
  // The command is written as the packet's body, behind the pending reliable ones, and
  // reliableSequence does not move.
  std::string text = step->text;
  svcLogLine_t("cmd-raw").Int("sequence", sequence).Str("text", text).Emit();
  return SVC_SendChannel(
      s,
      [&](msg_t *m) {
        MSG_WriteByte(m, clc_clientCommand);
        MSG_WriteLong(m, sequence);
        MSG_WriteString(m, text.c_str());
      },
      "cmd-raw");
}

// Puts one arbitrary byte where the server expects a command byte, followed by the usual clc_EOF.
bool SVC_RunCmdByte(svcSession_t *s, const svcStep_t *step) {
  int value = (int)step->num;
  return SVC_SendChannel(s, [&](msg_t *m) { MSG_WriteByte(m, value); }, "cmd-byte");
}

// Pins the acknowledgement to the newest server command known now. Later commands are still
// received and run, but the header keeps naming this one until SVC_RunAckCmd sets another mode.
bool SVC_RunAckFreeze(svcSession_t *s, const svcStep_t *step) {
  s->ackCmdMode = SVC_ACK_FIXED;
  s->ackCmdValue = s->serverCommandSequence;
  svcLogLine_t("ack-freeze").Int("reliableAck", s->ackCmdValue).Emit();
  return true;
}

// Sets only how MessageAck answers; nothing is sent, and the change shows from the next packet on.
bool SVC_RunAckMsg(svcSession_t *s, const svcStep_t *step) {
  s->ackMsgMode = step->mode;
  s->ackMsgValue = step->num;
  svcLogLine_t("ack-msg").Int("mode", step->mode).Int("value", step->num).Emit();
  return true;
}

// The counterpart for server commands. It also changes which ring slot supplies the text for the
// scrambling and move keys.
bool SVC_RunAckCmd(svcSession_t *s, const svcStep_t *step) {
  s->ackCmdMode = step->mode;
  s->ackCmdValue = step->num;
  svcLogLine_t("ack-cmd").Int("mode", step->mode).Int("value", step->num).Emit();
  return true;
}

bool SVC_RunExpectCs(svcSession_t *s, const svcStep_t *step) {
  int index = (int)step->num;
  // The match is exact and covers the whole text. A string sent in bcs pieces can match only once
  // its last piece has arrived.
  bool ok = WaitFor(s, [&] { return s->configstrings[(size_t)index] == step->text; });
  const std::string &have = s->configstrings[(size_t)index];
  svcLogLine_t line("expect");
  line.Int("index", index).Int("length", (long long)have.size()).Int("wanted", (long long)step->text.size());
  if (!ok) line.Str("reason", "timeout").Str("have", have.size() > SVC_LOG_TEXT_MAX ? have.substr(0, SVC_LOG_TEXT_MAX) : have);
  return Expect("expect-cs", ok, line);
}

bool SVC_RunExpectServerCmd(svcSession_t *s, const svcStep_t *step) {
  std::pair<int, std::string> found;
  // Searches from the oldest command and removes the match with everything before it, so
  // successive checks follow the order of arrival. With A, B and C logged, matching B leaves C,
  // and a later check for A needs a new one.
  auto take = [&] {
    for (size_t i = 0; i < s->serverCommandLog.size(); i++) {
      if (std::regex_search(s->serverCommandLog[i].second, step->pattern)) {
        // Copied out before the erase below destroys the entry; the log line needs it afterwards.
        found = s->serverCommandLog[i];
        s->serverCommandLog.erase(s->serverCommandLog.begin(), s->serverCommandLog.begin() + (long)i + 1);
        return true;
      }
    }
    return false;
  };
  bool ok = WaitFor(s, take);
  svcLogLine_t line("expect");
  line.Str("pattern", step->text);
  if (ok) line.Int("sequence", found.first).Str("text", found.second);
  else line.Str("reason", "timeout");
  return Expect("expect-servercmd", ok, line);
}

// A snapshot value by name: the snapshot's own fields, "entities" (their
// count) or "ps.<field>" of the player state.
static bool SnapshotValue(const svcSnapshot_t &snap, const std::string &field, double *value) {
  // Returns false for a name that is neither in this list nor a player state field; for \"ps.\"
  // names the prefix is cut off before the table lookup.
  if (field == "serverTime") *value = snap.serverTime;
  else if (field == "messageNum") *value = snap.messageNum;
  else if (field == "deltaNum") *value = snap.deltaNum;
  else if (field == "snapFlags") *value = snap.snapFlags;
  else if (field == "areabytes") *value = snap.areabytes;
  else if (field == "entities") *value = (double)snap.entities.size();
  else if (field.compare(0, 3, "ps.") == 0)
    return SVC_StateField(playerStateFields, numPlayerStateFields, &snap.ps, field.substr(3), value);
  else return false;
  return true;
}

bool SVC_SnapshotFieldKnown(const std::string &field) {
  // Just the name matters here: the lookup runs on an empty snapshot and its value is thrown away.
  // Using the same function as the check itself keeps the two lists of names from drifting apart.
  svcSnapshot_t snap;
  double v;
  return SnapshotValue(snap, field, &v);
}

bool SVC_EntityFieldKnown(const std::string &field) {
  entityState_t es = {};
  double v;
  return SVC_StateField(entityStateFields, numEntityStateFields, &es, field, &v);
}

bool SVC_RunExpectSnapshot(svcSession_t *s, const svcStep_t *step) {
  double want = strtod(step->text.c_str(), nullptr), have = 0;
  // Before the first snapshot s->snap holds no server data, so the count is tested first. `have`
  // keeps the last value looked at, which is what the log shows after a timeout.
  bool ok = WaitFor(s, [&] {
    return s->snapshotsReceived > 0 && SnapshotValue(s->snap, step->field, &have) && Compare(have, step->op, want);
  });
  svcLogLine_t line("expect");
  line.Str("field", step->field).Str("op", step->op).Str("value", step->text).Str("have", std::to_string(have))
      .Int("message", s->snap.messageNum);
  if (!ok) line.Str("reason", s->snapshotsReceived ? "timeout" : "no snapshot");
  return Expect("expect-snapshot", ok, line);
}

bool SVC_RunExpectEntity(svcSession_t *s, const svcStep_t *step) {
  int number = (int)step->num;
  double want = strtod(step->text.c_str(), nullptr), have = 0;
  auto holds = [&] {
    // Without this an entity would count as absent before any snapshot had come.
    if (!s->snapshotsReceived) return false;
    const entityState_t *e = FindEntity(s->snap.entities, number);
    switch (step->mode) {
      case SVC_ENT_PRESENT: return e != nullptr;
      case SVC_ENT_ABSENT: return e == nullptr;
      // A field can match only while the entity is in the snapshot; an absent entity keeps the
      // wait going.
      default: return e && SVC_StateField(entityStateFields, numEntityStateFields, e, step->field, &have) && Compare(have, "==", want);
    }
  };
  bool ok = WaitFor(s, holds);
  svcLogLine_t line("expect");
  line.Int("entity", number).Int("mode", step->mode).Int("message", s->snap.messageNum);
  if (step->mode == SVC_ENT_FIELD) line.Str("field", step->field).Str("value", step->text).Str("have", std::to_string(have));
  if (!ok) line.Str("reason", s->snapshotsReceived ? "timeout" : "no snapshot");
  return Expect("expect-entity", ok, line);
}

// ---- the pure check

bool SVC_ParsePackCrcs(const std::string &text, std::vector<uint32_t> *out) {
  // Reads a comma-separated list into 32-bit values, so \"0x12,34\" gives 18 and 34. After a
  // failure *out may hold the values read before the bad word.
  out->clear();
  size_t i = 0;
  // The <= matters for a trailing comma: it allows one more turn that finds an empty word and
  // refuses the list. An empty text fails the same way.
  while (i <= text.size()) {
    size_t comma = text.find(',', i);
    if (comma == std::string::npos) comma = text.size();
    std::string word = text.substr(i, comma - i);
    // Ten characters are enough for both 4294967295 and 0xffffffff.
    if (word.empty() || word.size() > 10) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(word.c_str(), &end, 0);
    // Refuses words with trailing characters and values over 32 bits. A \"-1\" fails here as well,
    // since strtoull wraps it to a huge number.
    if (errno || !end || *end || v > 0xffffffffull) return false;
    out->push_back((uint32_t)v);
    if (out->size() > SVC_MAX_PACK_MEMBERS) return false;
    i = comma + 1;
  }
  return !out->empty();
}

int SVC_PurePackChecksum(int feed, const std::vector<uint32_t> &crcs) {
  // The feed, then each member's CRC-32, little-endian, as the file system sums them.
  std::vector<byte> block(4 * (crcs.size() + 1));
  // Writing byte by byte fixes the layout whatever the host's byte order. Two members make a block
  // of 12 bytes, with the feed at 0 and the CRCs at 4 and 8.
  auto put = [&](size_t at, uint32_t v) {
    for (int b = 0; b < 4; b++) block[at + (size_t)b] = (byte)(v >> (8 * b));
  };
  put(0, (uint32_t)feed);
  for (size_t i = 0; i < crcs.size(); i++) put(4 * (i + 1), crcs[i]);
  return (int)Com_BlockChecksum(block.data(), (int)block.size());
}

bool SVC_RunCp(svcSession_t *s, const svcStep_t *step) {
  // The checksums below are seeded with the feed, which only a gamestate delivers.
  if (!s->haveGamestate) {
    svcLogLine_t("error").Int("line", step->line).Str("message", "cp before the gamestate: the feed is not known").Emit();
    return false;
  }
  std::vector<int> sums;
  long long cgame = 0, ui = 0, skew = 0;
  for (const auto &p : step->pairs) {
    if (p.first == "pack") {
      std::vector<uint32_t> crcs;
      SVC_ParsePackCrcs(p.second, &crcs);
      sums.push_back(SVC_PurePackChecksum(s->checksumFeed, crcs));
    } else if (p.first == "cgame") {
      SVC_ParseInt(p.second, 0, SVC_MAX_PACKS - 1, &cgame);
    } else if (p.first == "ui") {
      SVC_ParseInt(p.second, 0, SVC_MAX_PACKS - 1, &ui);
    } else if (p.first == "skew") {
      SVC_ParseInt(p.second, INT32_MIN, INT32_MAX, &skew);
    }
  }
  // Both default to pack 0, so this also catches a step with no pack at all: 0 >= 0 refuses it
  // before sums is indexed.
  if (cgame >= (long long)sums.size() || ui >= (long long)sums.size()) {
    svcLogLine_t("error").Int("line", step->line).Str("message", "cp: cgame= and ui= name packs that were not given").Emit();
    return false;
  }
  // The closing number is the feed XORed with every checksum and then with their count. With feed
  // 5 and sums 12 and 9 that gives 5, 9, 0 and finally 2.
  int proof = s->checksumFeed;
  std::string text = "cp " + std::to_string(s->serverId) + " " + std::to_string(sums[(size_t)cgame]) + " " +
                     std::to_string(sums[(size_t)ui]) + " @";
  for (int sum : sums) {
    text += " " + std::to_string(sum);
    proof ^= sum;
  }
  proof ^= (int)sums.size();
  // skew is added to the finished number, so a nonzero one sends a wrong proof behind correct
  // checksums. The sum is made unsigned because it may wrap.
  text += " " + std::to_string((int)((unsigned)proof + (unsigned)skew));
  // The copy keeps the step's line for error messages, and the text then travels as an ordinary
  // reliable command through SVC_RunCmd.
  svcStep_t cmd = *step;
  cmd.text = text;
  return SVC_RunCmd(s, &cmd);
}

// svc_local.h: the scripted test client svclient: a protocol-86 client made
// of the engine's own message, Huffman and channel code, driven by a script
// of verbs, one per line, that logs every packet it sends and receives as
// one JSON object per line on standard output.
// Owns: the parsed script, the session (socket, challenge, channel port, RSA
// identity, channel, and what the server told it: configuration strings,
// baselines, server commands, snapshots) and the inbox of connectionless
// texts not yet matched.
// Never: reads engine state of a server or client (it is a peer on the wire
// only), blocks past its deadline, or trusts a byte it received: every reply
// is bounded before it is looked at.
#pragma once

#include "brcommon.h"
#include "net.h"
#include "../scriptkit.h"

#include <netinet/in.h>

#include <deque>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

// ---- limits
#define SVC_PROTOCOL_VERSION 86
#define SVC_RSA_BITS 2048                // the server's challenge encryption needs a 256-byte modulus
#define SVC_PUBKEY_HEX_MAX 512           // what the server keeps of "pubkey"
#define SVC_MAX_SCRIPT_BYTES (1 << 20)
#define SVC_MAX_SCRIPT_LINES 10000
#define SVC_MAX_SCRIPT_LINE 4096
#define SVC_MAX_DATAGRAM 65536           // receive buffer: the largest UDP payload fits
#define SVC_MAX_INBOX 256                // unmatched connectionless texts kept, oldest dropped
#define SVC_MAX_SLEEP_MSEC 600000
#define SVC_DEFAULT_TIMEOUT_MSEC 10000
#define SVC_MAX_TIMEOUT_MSEC 3600000
#define SVC_RESEND_MSEC 1000             // "getchallenge" is repeated this often while unanswered
#define SVC_WATCHDOG_GRACE_MSEC 2000     // the alarm that ends a stuck run, past the deadline
#define SVC_CONNECT_TAIL_OFFSET 12       // "connect" packets are Huffman-coded from this byte
#define SVC_LOG_TEXT_MAX 8192            // bytes of one received text written to the log
#define SVC_GAMESTATE_RESEND_MSEC 1000   // the first packet is repeated this often until the gamestate comes
#define SVC_ACK_MSEC 50                  // while waiting, received messages are acknowledged this often
#define SVC_MAX_MOVES 255                // commands one "move" may put in a packet (the count is a byte)
#define SVC_MOVE_FOR_DEFAULT_INTERVAL_MSEC 50 // "move-for": one command this often, as a 20 Hz client
#define SVC_MAX_MOVE_FOR_INTERVAL_MSEC 1000
#define SVC_MAX_SERVER_COMMAND_LOG 4096  // received server commands kept for expect-servercmd
#define SVC_SNAPSHOT_BACKUP 32           // snapshots kept as delta bases, by message number
#define SVC_SERVER_COMMANDS 256          // the ring of received server commands, by sequence & 255
#define SVC_CLIENT_COMMANDS 256          // the ring of our own reliable commands
#define SVC_USERCMD_KEY_CHARS 32         // characters of the last server command in the move key
#define SVC_MAX_AREA_BYTES 32
#define SVC_ENTITY_END (MAX_GENTITIES - 1) // ends the entity list of a snapshot
#define SVC_SYSTEMINFO 1                 // the configuration string that carries sv_serverid
#define SVC_MAX_CONFIGSTRINGS 1024
#define SVC_MAX_PACKS 64                 // packs one "cp" may name
#define SVC_MAX_PACK_MEMBERS 4096        // member checksums of one pack

// ---- exit statuses
#define SVC_EXIT_OK 0
#define SVC_EXIT_FAILED 1   // an expectation did not hold, or the deadline passed
#define SVC_EXIT_USAGE 2    // bad flags or a script that does not parse

// ---- JSON log

// One log line under construction: {"event":"...", ...}, written to the log
// stream (SVC_SetLogStream) by Emit.
typedef scriptkit::LogLine svcLogLine_t;

// JSON string body for any bytes: quotes, backslashes, control bytes and
// bytes above 126 are escaped (\u00XX), so the line is valid JSON whatever
// a peer sent.
std::string SVC_JsonEscape(const std::string &bytes);
void SVC_SetLogStream(FILE *f);

// ---- script

struct svcSession_t;
struct svcStep_t;

typedef struct {
  const char *name;
  // Parses the text after the verb into the step; false with *err set when it does not parse.
  bool (*parse)(svcStep_t *step, const std::string &rest, std::string *err);
  // Runs the step; false when its expectation failed (the run stops there).
  bool (*run)(svcSession_t *s, const svcStep_t *step);
  const char *arguments;  // for --help: what follows the verb, and what it does
  const char *meaning;
} svcVerb_t;

struct svcStep_t {
  int line = 0;
  const svcVerb_t *verb = nullptr;
  std::string source;                                    // the line as written, for the log
  std::string text;                                      // oob: the decoded text; expect-oob: the pattern
  std::vector<std::pair<std::string, std::string>> pairs; // connect: key=value in order
  std::vector<byte> bytes;                               // raw: the datagram
  std::regex pattern;                                    // expect-oob
  int msec = 0;                                          // sleep, expect-silence; move-for: duration
  long long num = 0;                                     // move: count; move-for: interval in msec;
                                                         // cmd-raw: sequence; expect-*: index
  int mode = 0;                                          // ack-msg/ack-cmd: SVC_ACK_*; expect-entity: SVC_ENT_*
  std::string field, op;                                 // expect-snapshot, expect-entity
};

// ack-msg / ack-cmd modes
#define SVC_ACK_AUTO 0      // the last one received
#define SVC_ACK_FIXED 1     // num, whatever arrives
#define SVC_ACK_RELATIVE 2  // the last one received plus num
// expect-entity modes
#define SVC_ENT_PRESENT 0
#define SVC_ENT_ABSENT 1
#define SVC_ENT_FIELD 2

extern const svcVerb_t svcVerbs[];
extern const int svcNumVerbs;

// What --help prints after the usage lines: every verb of the table with its
// arguments and meaning.
std::string SVC_VerbHelp(void);

// Parses a whole script. Blank lines and lines starting with '#' are skipped.
// False with *err ("line N: ...") at the first line that does not parse.
bool SVC_ParseScript(const std::string &script, std::vector<svcStep_t> *steps, std::string *err);

// Text helpers of the parser, public for the tests.
// Hex digits with optional whitespace between bytes; false on an odd count or a stray character.
bool SVC_ParseHex(const std::string &text, std::vector<byte> *out);
// C-like escapes \n \r \t \\ \" \xHH; false on a dangling or unknown escape.
bool SVC_DecodeEscapes(const std::string &text, std::string *out);
// Splits key=value words; a value may be double-quoted to hold spaces.
bool SVC_ParsePairs(const std::string &text, std::vector<std::pair<std::string, std::string>> *out, std::string *err);
// Whole decimal number in [lo, hi]; false otherwise.
bool SVC_ParseInt(const std::string &text, long long lo, long long hi, long long *out);

// ---- identity and the connect packet

// A fresh RSA key pair of SVC_RSA_BITS; its modulus in lower-case hexadecimal.
// False when the system gives no random bytes or nettle refuses.
bool SVC_MakeRsaKey(std::string *modulusHex);
// True for 1 to SVC_PUBKEY_HEX_MAX lower-case hexadecimal digits.
bool SVC_ValidPubkey(const std::string &hex);

// The user info of "connect": "protocol", "brport", "challenge" and "pubkey",
// then the script's pairs in order (which may replace any of them; an empty
// value removes the key). False with *err when a pair is refused by the info
// string rules or the result would not fit.
bool SVC_BuildUserinfo(int challenge, int brport, const std::string &pubkey,
                       const std::vector<std::pair<std::string, std::string>> &pairs, std::string *userinfo,
                       std::string *err);

// The whole "connect" datagram as the engine's NET_OutOfBandData makes it:
// four 0xFF bytes, "connect ", and the quoted user info Huffman-coded from
// byte 12. Empty when the engine refused to build it.
std::vector<byte> SVC_ConnectDatagram(const std::string &userinfo);
// A connectionless text datagram as NET_OutOfBandPrint makes it.
std::vector<byte> SVC_OobDatagram(const std::string &text);

// ---- replies

// The first word of a connectionless text (after the four 0xFF bytes), up to
// whitespace; at most 64 bytes are looked at.
std::string SVC_FirstWord(const std::string &text);
// "challengeResponse N" (the word compared without case): true with *challenge.
bool SVC_ParseChallengeResponse(const std::string &text, int *challenge);

// ---- session

// One decoded snapshot, as the client keeps it for deltas.
struct svcSnapshot_t {
  bool valid = false;               // its delta base was there (or it had none)
  int messageNum = 0;
  int serverTime = 0;
  int deltaNum = 0;
  int snapFlags = 0;
  int areabytes = 0;
  byte areamask[SVC_MAX_AREA_BYTES] = {};
  playerState_t ps = {};
  std::vector<entityState_t> entities; // ascending numbers
};

struct svcSession_t {
  int fd = -1;
  struct sockaddr_in server = {};
  netadr_t serverAdr = {};
  long long deadline = 0;            // SVC_Now() value at which the run fails
  bool haveChallenge = false;
  int challenge = 0;
  int brport = 0;                    // the channel port sent in "connect" and on the channel
  uint32_t bindAddress = 0x7f000001; // the local IPv4 address to send from, host order (127.0.0.1)
  std::string pubkey;                // lower-case hexadecimal modulus; made at the first connect if empty
  bool connected = false;            // "connectResponse" seen, channel set up
  netchan_t *chan = nullptr;         // the client side of the channel (big: on the heap)
  std::deque<std::string> inbox;     // connectionless texts not yet consumed by a verb
  long long oobReceived = 0;         // connectionless texts received in all

  // ---- the session on the channel (svc_channel.cpp)
  bool channelStarted = false;       // wait-gamestate sent the first packet on the channel
  bool haveGamestate = false;
  int gamestates = 0;                // gamestates received in all
  int serverId = 0;                  // from sv_serverid of the system info; 0 until the gamestate
  int clientNum = -1;
  int checksumFeed = 0;
  std::vector<std::string> configstrings = std::vector<std::string>(SVC_MAX_CONFIGSTRINGS);
  std::map<int, std::string> bigConfigstrings;      // "bcs0".."bcs1" pieces still being joined
  std::map<int, entityState_t> baselines;
  std::string serverCommands[SVC_SERVER_COMMANDS];
  int serverCommandSequence = 0;     // the last server command received
  std::deque<std::pair<int, std::string>> serverCommandLog; // not yet consumed by expect-servercmd
  int ackCmdMode = SVC_ACK_AUTO;     // reliable acknowledgement sent
  long long ackCmdValue = 0;
  int ackMsgMode = SVC_ACK_AUTO;     // message acknowledgement sent
  long long ackMsgValue = 0;
  std::string clientCommands[SVC_CLIENT_COMMANDS];
  int reliableSequence = 0;          // our last reliable command
  int reliableAcknowledge = 0;       // the last one the server executed (each message opens with it)
  int serverMessageSequence = 0;     // the last message accepted
  long long messagesReceived = 0;
  long long messagesMalformed = 0;
  svcSnapshot_t snapshots[SVC_SNAPSHOT_BACKUP];
  svcSnapshot_t snap;                // the newest snapshot
  long long snapshotsReceived = 0;
  usercmd_t lastCmd = {};            // the newest user command sent
  long long lastChannelSend = 0;     // SVC_Now() of the last packet on the channel
  long long lastAckedMessages = 0;   // messagesReceived when that packet went
};

long long SVC_Now(void);  // monotonic milliseconds
// Opens a UDP socket on 127.0.0.1 (any port) towards server; false with *err.
bool SVC_OpenSession(svcSession_t *s, const struct sockaddr_in &server, std::string *err);
void SVC_CloseSession(svcSession_t *s);
// Runs the steps in order; SVC_EXIT_OK when every one held.
int SVC_RunScript(svcSession_t *s, const std::vector<svcStep_t> &steps);
// Looks at one received datagram: logs it, takes a challenge, sets up the
// channel on "connectResponse", queues connectionless texts in the inbox.
void SVC_HandleDatagram(svcSession_t *s, const byte *data, int len);

// svc_session.cpp, shared with svc_channel.cpp
bool SVC_SendDatagram(svcSession_t *s, const std::vector<byte> &data);
// Takes datagrams until one arrives or `until` (clipped to the deadline); true when one was handled.
bool SVC_ReceiveOne(svcSession_t *s, long long until);
bool SVC_Expired(svcSession_t *s);

// ---- the channel session (svc_channel.cpp)
// Parses one message the channel accepted (readcount past the channel
// header). Every read is bounded; a malformed message is logged and the rest
// of it dropped. Answers false for a malformed one.
bool SVC_ParseServerMessage(svcSession_t *s, msg_t *msg);
// One packet on the channel: the header with the acknowledgements, the
// reliable commands not yet executed, then `body` (bit stream), then clc_EOF.
bool SVC_SendChannel(svcSession_t *s, const std::function<void(msg_t *)> &body, const char *what);
// Acknowledges what arrived since the last packet (at most every SVC_ACK_MSEC),
// or repeats the first packet while no gamestate came.
void SVC_KeepAlive(svcSession_t *s);
// The user-command key of a packet with these acknowledgements.
int SVC_MoveKey(const svcSession_t *s, int messageAck, int reliableAck);
// Reads a field of an entity or player state by its delta-table name; false when unknown.
bool SVC_StateField(const netField_t *fields, int count, const void *state, const std::string &name, double *value);

// Checks for the parser: move pairs, snapshot and entity field names.
bool SVC_CheckMovePairs(const std::vector<std::pair<std::string, std::string>> &pairs, std::string *err);
bool SVC_SnapshotFieldKnown(const std::string &field);
bool SVC_EntityFieldKnown(const std::string &field);

// ---- verb runners (svc_session.cpp), named in the verb table
bool SVC_RunChallenge(svcSession_t *s, const svcStep_t *step);
bool SVC_RunConnect(svcSession_t *s, const svcStep_t *step);
bool SVC_RunExpectOob(svcSession_t *s, const svcStep_t *step);
bool SVC_RunExpectSilence(svcSession_t *s, const svcStep_t *step);
bool SVC_RunRaw(svcSession_t *s, const svcStep_t *step);
bool SVC_RunOob(svcSession_t *s, const svcStep_t *step);
bool SVC_RunSleep(svcSession_t *s, const svcStep_t *step);
// svc_channel.cpp
bool SVC_RunWaitGamestate(svcSession_t *s, const svcStep_t *step);
bool SVC_RunMove(svcSession_t *s, const svcStep_t *step);
// One command every step->num msec for step->msec, receiving in between;
// false only when the run's deadline comes first.
bool SVC_RunMoveFor(svcSession_t *s, const svcStep_t *step);
bool SVC_RunCmd(svcSession_t *s, const svcStep_t *step);
bool SVC_RunCmdRaw(svcSession_t *s, const svcStep_t *step);
bool SVC_RunCmdByte(svcSession_t *s, const svcStep_t *step);
bool SVC_RunAckFreeze(svcSession_t *s, const svcStep_t *step);
bool SVC_RunAckMsg(svcSession_t *s, const svcStep_t *step);
bool SVC_RunAckCmd(svcSession_t *s, const svcStep_t *step);
bool SVC_RunExpectCs(svcSession_t *s, const svcStep_t *step);
bool SVC_RunExpectServerCmd(svcSession_t *s, const svcStep_t *step);
bool SVC_RunExpectSnapshot(svcSession_t *s, const svcStep_t *step);
bool SVC_RunExpectEntity(svcSession_t *s, const svcStep_t *step);
bool SVC_RunCp(svcSession_t *s, const svcStep_t *step);

// The pure check's pieces: a pack's member CRC-32s ("1,0x2,...", at most
// SVC_MAX_PACK_MEMBERS), and the pack's checksum for a checksum feed.
bool SVC_ParsePackCrcs(const std::string &text, std::vector<uint32_t> *out);
int SVC_PurePackChecksum(int feed, const std::vector<uint32_t> &crcs);

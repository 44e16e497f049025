// hsv_local.h: the scripted hostile test server hostilesv: a protocol-86
// server end made of the engine's own message, Huffman, delta and channel
// code. It completes the handshake with one client on 127.0.0.1, then plays
// a script of verbs, one per line: messages to send (well-formed or
// deliberately broken) and checks on what the client sends back, which it
// decodes. Every event is one JSON object per line on standard output.
// Owns: the parsed script, the session (two UDP sockets, the challenge, the
// client's address and channel, both reliable command rings, the tables it
// sends: configuration strings, baselines, the world's entities and player
// state, and the snapshots it sent, for deltas).
// Never: sends to anything but the client that connected (127.0.0.1 only),
// waits past its deadline, or trusts a byte from the client: every read is
// checked against the message end.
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
#define HSV_PROTOCOL_VERSION 86
#define HSV_MAX_SCRIPT_BYTES (1 << 20)
#define HSV_MAX_SCRIPT_LINES 10000
#define HSV_MAX_SCRIPT_LINE 4096
#define HSV_MAX_TEXT (1 << 20)          // one text argument after its repeats
#define HSV_MAX_REPEAT 100000           // "x"*N
#define HSV_MAX_DATAGRAM 65536
#define HSV_MAX_INBOX 256               // client connectionless texts kept, oldest dropped
#define HSV_MAX_LOG_QUEUE 4096          // decoded commands and moves kept for the expect verbs
#define HSV_MAX_WAIT_MSEC 600000
#define HSV_DEFAULT_TIMEOUT_MSEC 10000
#define HSV_MAX_TIMEOUT_MSEC 3600000
#define HSV_WATCHDOG_GRACE_MSEC 2000
#define HSV_CONNECT_TAIL_OFFSET 12      // "connect" packets are Huffman-coded from this byte
#define HSV_LOG_TEXT_MAX 8192           // bytes of one text written to the log
#define HSV_SERVER_COMMANDS 256         // both reliable rings, by sequence & 255
#define HSV_CLIENT_COMMANDS 256
#define HSV_USERCMD_KEY_CHARS 32        // characters of a server command in the move key
#define HSV_MAX_MOVES 255               // the move count is a byte
#define HSV_MAX_HISTORY 256             // snapshots kept as delta bases, by message number
#define HSV_MAX_CONFIGSTRINGS 1024       // the client's table; indexes past it are a test
#define HSV_CS_WHOLE_LIMIT 960          // a configuration string this long goes in pieces
#define HSV_CS_PIECE 959
#define HSV_MAX_VOIP_PAYLOAD 1024       // what the server side reads of a client's voice
#define HSV_DEFAULT_FEED 1234567        // checksum feed: non-zero, so the move key is exercised
#define HSV_SNAPSHOT_STEP_MSEC 50       // server time between snapshots unless given
#define HSV_FIRST_SERVER_TIME 1000

// ---- exit statuses
#define HSV_EXIT_OK 0
#define HSV_EXIT_FAILED 1   // an expectation did not hold, or the deadline passed
#define HSV_EXIT_USAGE 2    // bad flags or a script that does not parse

// Server-to-client command bytes.
enum {
  svc_bad, svc_nop, svc_gamestate, svc_configstring, svc_baseline, svc_serverCommand,
  svc_download, svc_snapshot, svc_EOF, svc_extension, svc_voip
};
// Client-to-server command bytes.
enum { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF, clc_voip };

// ---- JSON log

// One log line under construction: {"event":"...", ...}, written to
// standard output by Emit.
typedef scriptkit::LogLine hsvLog_t;

// JSON string body for any bytes (control bytes and bytes above 126 as \u00XX).
std::string HSV_JsonEscape(const std::string &bytes);
// At most HSV_LOG_TEXT_MAX bytes of a text, for the log.
std::string HSV_LogText(const std::string &text);

// ---- script

struct hsvSession_t;
struct hsvStep_t;

typedef struct {
  const char *name;
  // Parses the text after the verb into the step; false with *err set.
  bool (*parse)(hsvStep_t *step, const std::string &rest, std::string *err);
  // Runs the step; false when its expectation failed (the run stops there).
  bool (*run)(hsvSession_t *s, const hsvStep_t *step);
} hsvVerb_t;

typedef scriptkit::Pairs hsvPairs_t;

struct hsvStep_t {
  int line = 0;
  const hsvVerb_t *verb = nullptr;
  std::string source;        // the line as written, for the log
  std::string text;          // texts, patterns
  hsvPairs_t pairs;          // key=value options in order
  std::vector<byte> bytes;   // raw, datagram
  std::regex pattern;        // expect-cmd, expect-oob
  long long num = 0;         // index, milliseconds, mode
  int first = 0, last = 0;   // entity number range
  bool other = false;        // sent from the second socket
};

// expect-client modes (hsvStep_t.first)
#define HSV_EXPECT_ANY 0       // any client message not yet seen
#define HSV_EXPECT_ACK 1       // one acknowledging message num or later
#define HSV_EXPECT_ACK_LAST 2  // one acknowledging the newest message we sent

extern const hsvVerb_t hsvVerbs[];
extern const int hsvNumVerbs;

// Parses a whole script; blank lines and '#' lines are skipped. False with
// *err ("line N: ...") at the first line that does not parse.
bool HSV_ParseScript(const std::string &script, std::vector<hsvStep_t> *steps, std::string *err);

// Text helpers, shared by the parser and the runners.
bool HSV_ParseHex(const std::string &text, std::vector<byte> *out);
bool HSV_DecodeEscapes(const std::string &text, std::string *out);
// key=value words; a value may be double-quoted (escapes decoded inside).
bool HSV_ParsePairs(const std::string &text, hsvPairs_t *out, std::string *err);
bool HSV_ParseInt(const std::string &text, long long lo, long long hi, long long *out);
// A text argument: pieces "..." (escapes decoded), each optionally *N,
// joined by '+'; anything else is the bare rest of the line (escapes decoded).
bool HSV_ParseText(const std::string &text, std::string *out, std::string *err);
// The value of key in pairs, or null.
const std::string *HSV_Pair(const hsvPairs_t &pairs, const char *key);

// State fields by their delta-table names (spaces removed, e.g.
// "pos.trBase[0]"), plus "number" of an entity and the player state's
// "stats[N]", "persistant[N]" and "misc[N]". False for an unknown name or
// a value that does not parse.
bool HSV_SetEntityField(entityState_t *es, const std::string &name, const std::string &value, std::string *err);
bool HSV_SetPlayerField(playerState_t *ps, const std::string &name, const std::string &value, std::string *err);

// ---- session

// A snapshot as sent, kept as a possible delta base.
struct hsvFrame_t {
  int messageNum = 0;
  int serverTime = 0;
  playerState_t ps = {};
  std::map<int, entityState_t> entities;
};

// One decoded user command of the client, for expect-move.
struct hsvMove_t {
  int packet = 0;
  usercmd_t cmd = {};
};

struct hsvSession_t {
  int fd = -1;                      // the bound port: handshake and channel
  int otherFd = -1;                 // a second port, for packets "from another socket"
  int port = 0, otherPort = 0;
  long long deadline = 0;
  int challenge = 0;
  int feed = HSV_DEFAULT_FEED;

  // ---- the client
  bool connected = false;           // "connectResponse" sent, channel set up
  struct sockaddr_in client = {};
  int brport = 0;
  std::string userinfo;
  netchan_t *chan = nullptr;        // our end of the channel (big: on the heap)
  long long clientMessages = 0;     // accepted channel messages in all
  long long clientMessagesSeen = 0; // consumed by expect-client
  long long clientPackets = 0;      // every datagram of the client, for expect-silence
  int clientServerId = 0, messageAck = -1, reliableAckIn = 0;
  std::deque<std::string> inbox;    // the client's connectionless texts
  std::deque<std::pair<int, std::string>> cmdLog;  // executed client commands, for expect-cmd
  std::deque<hsvMove_t> moveLog;    // new user commands, for expect-move
  int lastMoveTime = 0;             // server time of the newest user command logged as new

  // ---- the rings the scrambler and the move key depend on
  std::string serverCommands[HSV_SERVER_COMMANDS]; // our queue, by sequence
  std::string clientView[HSV_SERVER_COMMANDS];     // what the client holds in each slot (key, scrambler)
  int reliableSequence = 0;         // our newest queued server command
  int reliableAcknowledge = 0;      // the newest the client acknowledged
  int highestSent = 0;              // the client's newest server command, as far as we sent it
  std::string clientCommands[HSV_CLIENT_COMMANDS];
  int lastClientCommand = 0;        // the newest client command executed
  bool headFixed = false;           // ack-client: the opening long is fixed
  int headValue = 0;

  // ---- what the script sends
  std::map<int, std::string> configstrings;
  std::map<int, entityState_t> baselines;
  std::map<int, entityState_t> world;
  playerState_t ps = {};
  int clientNum = 0;
  bool gamestateSent = false;
  int lastServerTime = HSV_FIRST_SERVER_TIME - HSV_SNAPSHOT_STEP_MSEC;
  std::map<int, hsvFrame_t> history;   // sent snapshots by message number

  // ---- the log
  bool quiet = false;                // log quiet: routine client messages and moves are not logged
  bool streaming = false;            // inside stream: its snapshots are summed up, not logged one by one

  // ---- composing one message out of several verbs (begin .. end)
  bool composing = false;
  std::vector<std::function<void(msg_t *)>> bodies;
  std::vector<std::string> bodyNames;
  std::vector<std::pair<int, std::string>> extraCommands;  // servercmd seq=N: this message only
  bool pendingFrame = false;         // a snapshot body was written: record it at send
  hsvFrame_t frame;
};

long long HSV_Now(void);  // monotonic milliseconds
bool HSV_Expired(const hsvSession_t *s);
// Binds both sockets on 127.0.0.1 (the first on `port`, 0 = any); false with *err.
bool HSV_OpenSession(hsvSession_t *s, int port, std::string *err);
void HSV_CloseSession(hsvSession_t *s);
int HSV_RunScript(hsvSession_t *s, const std::vector<hsvStep_t> &steps);
// Receives and handles datagrams until `until` (clipped to the deadline) or one was handled.
bool HSV_ReceiveOne(hsvSession_t *s, long long until);
// Receives until done() holds or the deadline passes.
bool HSV_WaitFor(hsvSession_t *s, const std::function<bool()> &done);
// A datagram to the client from the main or the second socket.
bool HSV_SendToClient(hsvSession_t *s, const std::vector<byte> &data, bool other);
// Handles one datagram that arrived on the main socket.
void HSV_HandleDatagram(hsvSession_t *s, const struct sockaddr_in &from, const byte *data, int len);

// ---- messages to the client (hsv_messages.cpp)
// Adds a body to the message being composed, or sends it at once in a
// message of its own (opening, pending server commands, body, svc_EOF).
bool HSV_AddBody(hsvSession_t *s, const char *name, const std::function<void(msg_t *)> &body);
// Sends the message composed since "begin"; eof false leaves out svc_EOF.
bool HSV_SendComposed(hsvSession_t *s, bool eof);
// Queues a reliable server command (the ring, repeated until acknowledged).
void HSV_QueueServerCommand(hsvSession_t *s, const std::string &text);

// ---- verb runners, named in the verb table
// hsv_session.cpp
bool HSV_RunAccept(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunWait(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunExpectClient(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunExpectCmd(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunExpectMove(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunExpectOob(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunExpectSilence(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunOob(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunDatagram(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunQuit(hsvSession_t *s, const hsvStep_t *step);
// hsv_messages.cpp
bool HSV_RunConfigstring(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunBaseline(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunEntity(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunRemove(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunPs(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunGamestate(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunServerCmd(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunSnapshot(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunDownload(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunDownloadRedirect(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunDownloadError(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunVoip(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunRaw(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunBegin(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunEnd(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunAckClient(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunStream(hsvSession_t *s, const hsvStep_t *step);
bool HSV_RunLog(hsvSession_t *s, const hsvStep_t *step);

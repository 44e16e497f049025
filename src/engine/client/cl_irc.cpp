// cl_irc.cpp: the IRC chat client. A thread of its own connects to one
// server, registers a nick made from the player's name, joins one channel,
// parses the server's lines byte by byte, answers pings and a few CTCP
// queries, and sends what the player queues with "irc_say".
//
// Owns the IRC thread and everything it uses: the socket, the parser, the
// handler tables, the delayed events and the rate counters. The main thread
// owns the thread handle, the commands and the settings. They meet only
// through atomics (status, quit flag), two single-producer rings (chat
// lines to the thread, printed lines back) and a locked copy of the
// settings. The IRC thread never touches the console, the settings, the
// zone or cls/clc/cl. Lines from the server are outside input: every field
// is bounded, a malformed line runs no handler.
#include "client.h"
#include "client/cl_irc.h"
#include "hashtable.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#define IRC_CLIENT_NAME "Halvex IRC"
#define IRC_CLIENT_VERSION "Korvath 0.6.0"
#define IRC_DEFAULT_SERVER "irc.invalid"
#define IRC_EMAIL_PLACEHOLDER "krv@localhost"
#define IRC_DEFAULT_PORT 6667
#define IRC_NICK_CHARS 16         // 15 and a zero
#define IRC_NAME_SOURCE_CHARS 48  // the player name copy: 47 and a zero
#define IRC_NAME_SCAN 32          // bytes of the source a nick is made from
// IRC_Send lets the formatted text have at most 510 characters, because vsnprintf counts the zero
// within these 511. The carriage return and line feed then make 512 bytes, the longest line the
// IRC protocol allows.
#define IRC_SEND_BUFFER 511       // one formatted outgoing line
#define IRC_SAY_CHARS 480         // "irc_say" text: 479 and a zero
#define IRC_RECV_CHUNK 1024
// One tick is one poll timeout. Delays given in ticks count four to the second, and a quit request
// is noticed within about one tick while the thread polls or waits.
#define IRC_TICK_MSEC 250
#define IRC_QUIT_WAIT_TICKS 8     // after QUIT, the server gets 2 s to close
#define IRC_CONNECT_TICKS 40      // a connect still pending after 10 s is refused
#define IRC_FIRST_ATTEMPTS 3
#define IRC_RATE_LIMIT 11         // a reply is allowed while its counter is at most this
// A reply adds 4 and a quiet tick takes 1 away. From zero the counter goes 4, 8, 12, so three
// replies pass in a burst and the fourth is refused until a tick brings 12 down to 11. After that
// the rate settles at one reply in four ticks.
#define IRC_RATE_COST 4
#define IRC_PRINT_SLOTS 64        // printed lines waiting for the main thread
#define IRC_PRINT_CHARS 1024
#define IRC_PRINT_WAIT_MSEC 200   // a full print ring is waited for this long, then the line is dropped
#define IRC_HANDLER_BUCKETS 100

// The order matters: IRCH_Joined compares with "less than IRC_STATUS_JOINING", so a new state must
// go where that test still holds.
enum { IRC_STATUS_NONE, IRC_STATUS_STARTED, IRC_STATUS_CONNECTING, IRC_STATUS_REGISTERING,
       IRC_STATUS_JOINING, IRC_STATUS_IN_CHANNEL, IRC_STATUS_QUITTING };
// From a handler, IRC_OK keeps the connection, IRC_END stops the thread for good and IRC_RECONNECT
// drops the connection and tries again. IRC_MainLoop treats an IRC_OK from IRC_ProcessConnection
// like IRC_RECONNECT.
enum { IRC_OK, IRC_END, IRC_RECONNECT };  // handler and step results
enum { IRC_RATE_PRIVMSG, IRC_RATE_PING, IRC_RATE_VERSION, IRC_RATE_COUNT };
typedef enum { IRC_EV_MESSAGE, IRC_EV_ACTION, IRC_EV_JOIN, IRC_EV_PART, IRC_EV_QUIT, IRC_EV_KICK,
               IRC_EV_NICK, IRC_EV_OTHER } irc_event_t;

// ---- shared between the threads

static std::atomic<int> IRC_ThreadStatus{IRC_STATUS_NONE};
// Raised by the main thread and polled by the IRC thread. It is lowered again in CL_InitIRC, after
// the previous thread has been joined, so a running thread does not see it go back to 0.
static std::atomic<int> IRC_QuitRequested{0};
static pthread_t IRC_ThreadHandle;  // main thread only
// Stays true after the thread has ended by itself, until CL_IRCJoinThread has joined it. It
// therefore tells whether a join is due, not whether the thread still runs.
static brboolean IRC_ThreadHeld;    // main thread only

// has_content hands the slot over: while it is 0 the other fields belong to the main thread, while
// it is 1 they belong to the IRC thread. The release store on one side and the acquire load on the
// other make the text visible before the flag.
typedef struct {
  std::atomic<int> has_content;
  int is_action;
  char string[IRC_SEND_TEXT];
} irc_sendqueue_t;
static irc_sendqueue_t IRC_SendQueue[IRC_SEND_QUEUE_SIZE];
// Each index is touched by one thread while the IRC thread runs, so neither is atomic. Full and
// empty are told apart by has_content, not by comparing the indexes, and so the whole ring can be
// used.
static unsigned IRC_SendQueue_Write;    // main thread
static unsigned IRC_SendQueue_Process;  // IRC thread

// The same hand-over as irc_sendqueue_t in the other direction: the IRC thread fills, the main
// thread empties.
typedef struct {
  std::atomic<int> has_content;
  char text[IRC_PRINT_CHARS];
} irc_printslot_t;
static irc_printslot_t IRC_PrintRing[IRC_PRINT_SLOTS];
static unsigned IRC_PrintWrite;  // IRC thread
static unsigned IRC_PrintRead;   // main thread

// The settings the thread reads, copied by the main thread.
typedef struct {
  char name[IRC_NAME_SOURCE_CHARS];
  char server[100];
  int port;
  char channel[IRC_SEND_TEXT];
  int overrideNick;
  char nickname[IRC_NAME_SOURCE_CHARS];
  int kickRejoin;
  // In seconds. IRC_MainLoop sets its own lower bounds, so zero and negative values are accepted
  // here.
  int reconnectDelay;
} irc_settings_t;
static irc_settings_t IRC_Settings;
static pthread_mutex_t IRC_SettingsLock = PTHREAD_MUTEX_INITIALIZER;

// Translated texts, fixed by the main thread before the thread starts.
enum {
  // These ids index irc_msgids and irc_tr, so a new one goes at the same place in the list of
  // texts below.
  TR_CONNECTING, TR_UNSET_NAME, TR_UNUSABLE_NAME, TR_UNKNOWN_SERVER, TR_SOCKET_ERROR, TR_BAD_PORT,
  TR_REFUSED, TR_CONNECTED, TR_SPURIOUS_NICK, TR_SERVER_ERROR_ARG, TR_SERVER_ERROR, TR_DISCONNECTED,
  TR_JOIN, TR_OWN_JOIN, TR_PART_REASON, TR_PART, TR_QUIT_REASON, TR_QUIT, TR_OWN_QUIT, TR_KICK, TR_OWN_KICK,
  TR_NICK, TR_OWN_NICK, TR_UNKNOWN, TR_COUNT
};
// Several of these are format strings, and their translations are used as formats too. A
// translation must keep the number, type and order of the %s fields.
static const char *const irc_msgids[TR_COUNT] = {
    "…IRC: connecting to server\n",
    "…IRC: rejected due to unset player name\n",
    "…IRC: rejected due to mostly unusable player name\n",
    "…IRC: unknown server\n",
    "IRC socket connection error: %s\n",
    "IRC: invalid port number, defaulting to 6667\n",
    "…IRC connection refused.\n",
    "…Connected to IRC server\n",
    "…IRC: got spurious nickname error\n",
    "IRC: server error – %s\n",
    "IRC: server error\n",
    "…IRC: disconnected from server\n",
    "^5-> ^7%s^5 has entered the channel.\n",
    "^2Joined IRC chat.\n",
    "^5<- ^7%s^5 has left the channel: %s.\n",
    "^5<- ^7%s^5 has left the channel.\n",
    "^5<- ^7%s^5 has quit: %s.\n",
    "^5<- ^7%s^5 has quit.\n",
    "^2Quit IRC chat: %s.\n",
    "^5<- ^7%s^5 has been kicked: %s.\n",
    "^2Kicked by ^7%s^2: %s.\n",
    "^5** ^7%s^5 is now known as ^7%s^5.\n",
    "^2** ^7%s^2 is now known as ^7%s^2.\n",
    "unknown message received\n",
};
// Written before the thread is created and freed after it is joined, so the thread reads it
// without a lock. An entry left null by a failed strdup falls back to the untranslated text
// through TR.
static char *irc_tr[TR_COUNT];
#define TR(id) (irc_tr[id] ? irc_tr[id] : irc_msgids[id])

// ---- the send ring

void IRC_ClearSendQueue(void) {
  for (auto &slot : IRC_SendQueue) {
    slot.has_content.store(0, std::memory_order_relaxed);
    slot.is_action = 0;
    slot.string[0] = 0;
  }
  IRC_SendQueue_Write = IRC_SendQueue_Process = 0;
}

// Main thread only. Returns brfalse when the slot at the write index is still unread, which means
// the ring is full; nothing is overwritten and the caller reports a flood. Text longer than the
// slot is cut.
brboolean IRC_QueueLine(const char *text, brboolean action) {
  irc_sendqueue_t *slot = &IRC_SendQueue[IRC_SendQueue_Write];
  if (slot->has_content.load(std::memory_order_acquire)) return brfalse;
  Br_strncpyz(slot->string, text, sizeof(slot->string));
  slot->is_action = action ? 1 : 0;
  // Stored last: once the flag is 1 the IRC thread may read the slot at once, so the text and
  // is_action must already be in place.
  slot->has_content.store(1, std::memory_order_release);
  IRC_SendQueue_Write = (IRC_SendQueue_Write + 1) % IRC_SEND_QUEUE_SIZE;
  return brtrue;
}

// IRC thread only. Returns brfalse when nothing is queued and then leaves out and action
// untouched.
brboolean IRC_TakeLine(char *out, int size, brboolean *action) {
  irc_sendqueue_t *slot = &IRC_SendQueue[IRC_SendQueue_Process];
  if (!slot->has_content.load(std::memory_order_acquire)) return brfalse;
  Br_strncpyz(out, slot->string, size);
  *action = slot->is_action ? brtrue : brfalse;
  // The text has been copied out before this store, since from here on the main thread may refill
  // the slot.
  slot->has_content.store(0, std::memory_order_release);
  IRC_SendQueue_Process = (IRC_SendQueue_Process + 1) % IRC_SEND_QUEUE_SIZE;
  return brtrue;
}

// ---- the print hand-off (IRC thread to main thread)

static void IRC_Print(const char *fmt, ...) {
  char text[IRC_PRINT_CHARS];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  irc_printslot_t *slot = &IRC_PrintRing[IRC_PrintWrite];
  for (int waited = 0; slot->has_content.load(std::memory_order_acquire); waited++) {
    // The quit test keeps shutdown short: the main thread may already be blocked in pthread_join
    // and cannot empty the ring, so waiting for it would gain nothing.
    if (waited >= IRC_PRINT_WAIT_MSEC || IRC_QuitRequested.load()) return;  // the main thread is not draining
    usleep(1000);
  }
  memcpy(slot->text, text, sizeof(text));
  slot->has_content.store(1, std::memory_order_release);
  IRC_PrintWrite = (IRC_PrintWrite + 1) % IRC_PRINT_SLOTS;
}

static void CL_IRCDrainPrints(void) {
  // One pass handles at most a ring's worth of lines, so a thread that keeps printing cannot hold
  // the main thread in this loop.
  for (int i = 0; i < IRC_PRINT_SLOTS; i++) {
    irc_printslot_t *slot = &IRC_PrintRing[IRC_PrintRead];
    if (!slot->has_content.load(std::memory_order_acquire)) return;
    // The text goes through "%s" because it can hold server text, in which a percent sign must not
    // act as a format.
    Com_Printf("%s", slot->text);
    slot->has_content.store(0, std::memory_order_release);
    IRC_PrintRead = (IRC_PrintRead + 1) % IRC_PRINT_SLOTS;
  }
}

// ---- the parser

void IRC_ParserInit(irc_parser_t *p) { memset(p, 0, sizeof(*p)); }

static bool IRC_IsControl(int c) { return c < 32 || c == 127; }

// A malformed byte: a carriage return still ends the line, anything else skips to it.
static void IRC_Bad(irc_parser_t *p, int c) {
  p->error = 1;
  p->state = c == '\r' ? 15 : -1;
}

static void IRC_Fail(irc_parser_t *p) {
  p->error = 1;
  p->state = -1;
}

// Keeps one byte for the zero. A field that would overflow fails the whole line instead of being
// cut, so a handler does not see a shortened nick. Callers check the state afterwards, as this may
// have set it to -1.
static void IRC_AppendPfx(irc_parser_t *p, irc_pfx_t *f, int c) {
  if (f->len >= IRC_PFX_CHARS - 1) {
    IRC_Fail(p);
    return;
  }
  f->s[f->len++] = (char)c;
  f->s[f->len] = 0;
}

static void IRC_AppendCmd(irc_parser_t *p, int c) {
  if (p->msg.cmd_string.len >= IRC_CMD_CHARS - 1) {
    IRC_Fail(p);
    return;
  }
  p->msg.cmd_string.s[p->msg.cmd_string.len++] = (char)c;
  p->msg.cmd_string.s[p->msg.cmd_string.len] = 0;
}

static void IRC_AppendArg(irc_parser_t *p, int c) {
  auto &a = p->msg.arg_values[p->msg.arg_count - 1];
  if (a.len >= IRC_ARG_CHARS - 1) {
    IRC_Fail(p);
    return;
  }
  a.s[a.len++] = c >= 128 ? '?' : (char)c;
  a.s[a.len] = 0;
}

// A line may have at most IRC_MAX_ARGS - 1 arguments; one more fails the line. On false the state
// is already -1 and the caller must not set another.
static bool IRC_NewArg(irc_parser_t *p) {
  if (p->msg.arg_count >= IRC_MAX_ARGS - 1) {
    IRC_Fail(p);
    return false;
  }
  p->msg.arg_values[p->msg.arg_count].len = 0;
  p->msg.arg_values[p->msg.arg_count].s[0] = 0;
  p->msg.arg_count++;
  return true;
}

// Clears the whole message, so that the prefix and arguments of the previous line cannot show up
// in a line that lacks them. Pointers obtained from IRC_Arg or IRC_Sender see the new contents
// from here on.
static void IRC_StartMessage(irc_parser_t *p) {
  memset(&p->msg, 0, sizeof(p->msg));
  p->inMessage = 1;
}

// Takes one byte and returns brtrue on the line feed that completes a well-formed message, which
// then stays in p->msg until the next line starts. For ":nv!u@h PRIVMSG #c :hi" the states run 1-2
// for the nick, 3-4 for the user, 5-6 for the host, 7-8 for the command, 12-13 for "#c" and 14 for
// "hi". State 15 has seen the carriage return. The state survives between calls, so a line may be
// split over several reads.
brboolean IRC_ParseByte(irc_parser_t *p, int c) {
  c &= 0xff;
  switch (p->state) {
    case 0:
      p->error = 0;
      p->inMessage = 0;
      if (c == ':') {
        IRC_StartMessage(p);
        p->state = 1;
      } else if (c == '\r') {
        // An empty line: inMessage stays 0, so the line feed that follows reports no message.
        p->state = 15;
      } else if (c >= '0' && c <= '9') {
        IRC_StartMessage(p);
        IRC_AppendCmd(p, c);
        p->state = 9;
      } else if (c >= 'A' && c <= 'Z') {
        IRC_StartMessage(p);
        IRC_AppendCmd(p, c);
        p->state = 8;
      } else {
        IRC_Fail(p);
      }
      break;
    case 1:
      // The odd states 1, 3 and 5 demand a first character for their field, which is how an empty
      // nick, user or host is refused. The even state after each accepts more characters or the
      // separator.
      if (IRC_IsControl(c) || c == ' ' || c == '!' || c == '@') IRC_Bad(p, c);
      else {
        IRC_AppendPfx(p, &p->msg.pfx_nickOrServer, c);
        // Guarded because IRC_AppendPfx may have failed and set -1, which must not be overwritten.
        // The same guard recurs in the states below.
        if (p->state == 1) p->state = 2;
      }
      break;
    case 2:
      if (c == '!') p->state = 3;
      else if (c == '@') p->state = 5;
      else if (c == ' ') p->state = 7;
      else if (IRC_IsControl(c)) IRC_Bad(p, c);
      else IRC_AppendPfx(p, &p->msg.pfx_nickOrServer, c);
      break;
    case 3:
      if (IRC_IsControl(c) || c == ' ' || c == '!' || c == '@') IRC_Bad(p, c);
      else {
        IRC_AppendPfx(p, &p->msg.pfx_user, c);
        if (p->state == 3) p->state = 4;
      }
      break;
    case 4:
      if (c == '@') p->state = 5;
      else if (IRC_IsControl(c) || c == ' ' || c == '!') IRC_Bad(p, c);
      else IRC_AppendPfx(p, &p->msg.pfx_user, c);
      break;
    case 5:
      if (IRC_IsControl(c) || c == ' ' || c == '!' || c == '@') IRC_Bad(p, c);
      else {
        IRC_AppendPfx(p, &p->msg.pfx_host, c);
        if (p->state == 5) p->state = 6;
      }
      break;
    case 6:
      if (c == ' ') p->state = 7;
      else if (IRC_IsControl(c) || c == '!' || c == '@') IRC_Bad(p, c);
      else IRC_AppendPfx(p, &p->msg.pfx_host, c);
      break;
    case 7:
      if (c >= '0' && c <= '9') {
        IRC_AppendCmd(p, c);
        p->state = 9;
      } else if (c >= 'A' && c <= 'Z') {
        IRC_AppendCmd(p, c);
        p->state = 8;
      } else {
        IRC_Bad(p, c);
      }
      break;
    case 8:
      if (c == ' ') p->state = 12;
      else if (c == '\r') p->state = 15;
      else if (c >= 'A' && c <= 'Z') IRC_AppendCmd(p, c);
      else IRC_Fail(p);
      break;
    // A numeric command has exactly three digits: the first leads to 9, the second to 10 and the
    // third to 11, which accepts just a space or the line end. "001" passes, while "01" and "0011"
    // fail.
    case 9:
    case 10:
      if (c >= '0' && c <= '9') {
        int next = p->state + 1;
        IRC_AppendCmd(p, c);
        if (p->state != -1) p->state = next;
      } else {
        IRC_Bad(p, c);
      }
      break;
    case 11:
      if (c == ' ') p->state = 12;
      else if (c == '\r') p->state = 15;
      else IRC_Fail(p);
      break;
    case 12:
      // A colon at the start of an argument opens the last one, which runs to the carriage return
      // and may hold spaces or be empty. Within an argument in state 13 a colon is ordinary text.
      if (c == ':') {
        if (IRC_NewArg(p)) p->state = 14;
      } else if (c == '\r') {
        p->state = 15;
      } else if (c == ' ') {
      } else if (IRC_IsControl(c)) {
        IRC_Fail(p);
      } else if (IRC_NewArg(p)) {
        IRC_AppendArg(p, c);
        if (p->state == 12) p->state = 13;
      }
      break;
    case 13:
      if (c == ' ') p->state = 12;
      else if (c == '\r') p->state = 15;
      else if (IRC_IsControl(c)) IRC_Fail(p);
      else IRC_AppendArg(p, c);
      break;
    // Control bytes are let through here, unlike in the other states, because CTCP requests are
    // wrapped in bytes of value 1. IRC_Clean replaces them before the text is shown.
    case 14:
      if (c == '\r') p->state = 15;
      else IRC_AppendArg(p, c);
      break;
    case 15:
      // Only here does a line end. An error anywhere in it, or a second carriage return before the
      // line feed, leaves p->error set and the result is brfalse.
      if (c == '\n') {
        p->state = 0;
        return p->inMessage && !p->error ? brtrue : brfalse;
      }
      IRC_Bad(p, c);
      break;
    default:  // -1: skip to the line end
      if (c == '\r') p->state = 15;
      break;
  }
  return brfalse;
}

// ---- the IRC thread's state

typedef struct {
  // nicklen must equal strlen(nick), since IRCH_NickError appends at that index. A refused nick
  // gains digits while username keeps the name as first made.
  char nick[IRC_NICK_CHARS];
  int nicklen;
  int nickattempts;
  char username[IRC_NICK_CHARS];
  char email[100];
} irc_user_t;

typedef int (*irc_handler_func_t)(void);
typedef struct {
  char cmd_string[IRC_CMD_CHARS + 1];
  // Holds an irc_handler_func_t in IRC_Handlers and an irc_ctcp_func_t in IRC_CTCPHandlers. The
  // caller casts back by table, so a function put in the wrong one would be called with the wrong
  // signature.
  void *handler;
} irc_handler_t;

typedef struct irc_delayed_s {
  irc_handler_func_t handler;
  int time_left;
  struct irc_delayed_s *next;
} irc_delayed_t;

static int IRC_Socket = -1;
static irc_user_t IRC_User;
static irc_parser_t IRC_Parser;
static irc_delayed_t *IRC_DEQueue;
static int IRC_RateLimiter[IRC_RATE_COUNT];
static hashtable_t IRC_Handlers, IRC_CTCPHandlers;
static irc_settings_t IRC_Mine;  // the thread's own copy of the settings
static unsigned IRC_RandomSeed;

// Copies under the lock and works from the copy afterwards, so that the thread does not hold the
// lock during network calls. Strings in IRC_Mine change only through this call.
static void IRC_RefreshSettings(void) {
  pthread_mutex_lock(&IRC_SettingsLock);
  IRC_Mine = IRC_Settings;
  pthread_mutex_unlock(&IRC_SettingsLock);
}

static bool IRC_Quitting(void) { return IRC_QuitRequested.load() != 0; }

// ---- sending

static int IRC_Send(const char *fmt, ...) {
  char buf[IRC_SEND_BUFFER + 2];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, IRC_SEND_BUFFER, fmt, ap);
  va_end(ap);
  if (n < 0 || n > IRC_SEND_BUFFER - 1) {
    IRC_Print("…IRC: send buffer overflow (%d characters)\n", n);
    return IRC_END;
  }
  buf[n++] = '\r';
  buf[n++] = '\n';
  // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise SIGPIPE
  // could end the whole process.
  ssize_t sent = IRC_Socket >= 0 ? send(IRC_Socket, buf, (size_t)n, MSG_NOSIGNAL) : -1;
  if (sent < n) {
    IRC_Print(TR(TR_SOCKET_ERROR), strerror(errno));
    return IRC_RECONNECT;
  }
  return IRC_OK;
}

// ---- showing lines

// Control bytes become spaces, high bytes "?", carets are doubled: IRC text carries no colour codes.
static void IRC_Clean(char *out, int size, const char *in) {
  int o = 0;
  // The limit of size - 2 leaves room for a doubled caret and the zero. With size 10 the last
  // round starts at o = 7, a caret fills 7 and 8, and the zero lands on 9.
  for (const unsigned char *s = (const unsigned char *)in; *s && o < size - 2; s++) {
    if (*s == '^') {
      out[o++] = '^';
      out[o++] = '^';
    } else if (*s < 32 || *s == 127) out[o++] = ' ';
    else if (*s >= 128) out[o++] = '?';
    else out[o++] = (char)*s;
  }
  out[o] = 0;
}

// What nick and text mean depends on the event: for a kick of the player nick is the kicker,
// otherwise the one kicked, and for a nick change text is the new nick. Null counts as empty. Once
// quit is requested nothing more is shown.
static void IRC_Display(irc_event_t event, brboolean own, const char *nick, const char *text) {
  if (IRC_Quitting()) return;
  char n[IRC_PFX_CHARS * 2 + 2], t[IRC_ARG_CHARS * 2 + 2], line[IRC_PRINT_CHARS];
  IRC_Clean(n, sizeof(n), nick ? nick : "");
  IRC_Clean(t, sizeof(t), text ? text : "");
  // The second test is needed because strstr finds an empty nick in any text.
  bool mention = strstr(t, IRC_User.nick) != nullptr && IRC_User.nick[0];
  switch (event) {
    case IRC_EV_MESSAGE:
      snprintf(line, sizeof(line), own ? "^2<^7%s^2> %s\n" : mention ? "^3<^7%s^3> %s\n" : "^1<^7%s^1> %s\n", n, t);
      break;
    case IRC_EV_ACTION:
      snprintf(line, sizeof(line), own ? "^2* ^7%s^2 %s\n" : mention ? "^3* ^7%s^3 %s\n" : "^1* ^7%s^1 %s\n", n, t);
      break;
    case IRC_EV_JOIN:
      if (own) snprintf(line, sizeof(line), "%s", TR(TR_OWN_JOIN));
      else snprintf(line, sizeof(line), TR(TR_JOIN), n);
      break;
    case IRC_EV_PART:
      if (t[0]) snprintf(line, sizeof(line), TR(TR_PART_REASON), n, t);
      else snprintf(line, sizeof(line), TR(TR_PART), n);
      break;
    case IRC_EV_QUIT:
      if (own) snprintf(line, sizeof(line), TR(TR_OWN_QUIT), t);
      else if (t[0]) snprintf(line, sizeof(line), TR(TR_QUIT_REASON), n, t);
      else snprintf(line, sizeof(line), TR(TR_QUIT), n);
      break;
    case IRC_EV_KICK:
      snprintf(line, sizeof(line), TR(own ? TR_OWN_KICK : TR_KICK), n, t);
      break;
    case IRC_EV_NICK:
      snprintf(line, sizeof(line), TR(own ? TR_OWN_NICK : TR_NICK), n, t);
      break;
    default:
      snprintf(line, sizeof(line), "%s", TR(TR_UNKNOWN));
      break;
  }
  IRC_Print("^1IRC: %s", line);
}

// ---- delayed events

static void IRC_SetTimeout(irc_handler_func_t handler, int ticks) {
  irc_delayed_t *e = (irc_delayed_t *)malloc(sizeof(*e));
  if (!e) return;
  e->handler = handler;
  e->time_left = ticks;
  irc_delayed_t **at = &IRC_DEQueue;
  while (*at && (*at)->time_left < ticks) at = &(*at)->next;
  e->next = *at;
  *at = e;
}

static void IRC_FreeEvents(void) {
  while (IRC_DEQueue) {
    irc_delayed_t *next = IRC_DEQueue->next;
    free(IRC_DEQueue);
    IRC_DEQueue = next;
  }
}

// Called when a poll timed out, so steady traffic stretches the delays. An event set with 4 is
// lowered to 3, 2 and 1 by three calls and runs on the fourth, about a second later. If a handler
// fails the rest stay queued, and IRC_MainLoop frees them with the connection.
static int IRC_RunTick(void) {
  int result = IRC_OK;
  while (IRC_DEQueue && IRC_DEQueue->time_left == 1 && result == IRC_OK) {
    irc_delayed_t *e = IRC_DEQueue;
    // Unlinked before the call, so that a handler may add events without disturbing the entry
    // being run.
    IRC_DEQueue = e->next;
    result = e->handler();
    free(e);
  }
  for (irc_delayed_t *e = IRC_DEQueue; e; e = e->next) e->time_left--;
  for (int &r : IRC_RateLimiter)
    if (r > 0) r--;
  return result;
}

// Charges the counter when it allows a reply, so call it once for a reply and only when one is
// about to be sent. The counters are separate: a flood of pings does not block version replies.
static bool IRC_RateAllows(int which) {
  if (IRC_RateLimiter[which] > IRC_RATE_LIMIT) return false;
  IRC_RateLimiter[which] += IRC_RATE_COST;
  return true;
}

// ---- protocol handlers (IRC thread)

static const irc_message_t *M(void) { return &IRC_Parser.msg; }
// A missing argument reads as an empty string, so handlers can ask for an optional reason without
// checking the count. The pointer leads into the parser's message and is good until the next line
// starts.
static const char *IRC_Arg(unsigned i) { return i < M()->arg_count ? M()->arg_values[i].s : ""; }
static const char *IRC_Sender(void) { return M()->pfx_nickOrServer.s; }
static bool IRC_IsOwnNick(const char *n) { return !strcmp(n, IRC_User.nick); }

static int IRCH_JoinChannel(void) { return IRC_Send("JOIN #%s\n", IRC_Mine.channel); }
static int IRCH_SendNick(void) { return IRC_Send("NICK %s\n", IRC_User.nick); }

// For a reply that does not fit the current state. The result of the send is ignored because the
// connection is given up either way.
static int IRC_ClientBug(void) {
  IRC_Display(IRC_EV_QUIT, brtrue, "", "IRC client bug\n");
  IRC_Send("QUIT :Halvex IRC bug!\n");
  return IRC_RECONNECT;
}

static int IRCH_Ping(void) {
  if (M()->arg_count != 1) return IRC_OK;
  return IRC_Send("PONG :%s\n", IRC_Arg(0));
}

static int IRCH_ServerError(void) {
  // A server commonly answers QUIT with ERROR before it closes. That is expected here and must not
  // be reported as a failure.
  if (IRC_ThreadStatus.load() == IRC_STATUS_QUITTING) return IRC_OK;
  if (M()->arg_count == 1) IRC_Print(TR(TR_SERVER_ERROR_ARG), IRC_Arg(0));
  else IRC_Print("%s", TR(TR_SERVER_ERROR));
  return IRC_RECONNECT;
}

static int IRCH_Joined(void) {
  if (IRC_ThreadStatus.load() < IRC_STATUS_JOINING) return IRC_ClientBug();
  if (IRC_IsOwnNick(IRC_Sender())) {
    // This state is what CL_IRCIsConnected tests, so from here on "irc_say" is accepted.
    IRC_ThreadStatus.store(IRC_STATUS_IN_CHANNEL);
    IRC_Display(IRC_EV_JOIN, brtrue, IRC_Sender(), "");
  } else {
    IRC_Display(IRC_EV_JOIN, brfalse, IRC_Sender(), "");
  }
  return IRC_OK;
}

static int IRCH_Part(void) {
  // Argument 0 is the channel and argument 1 the optional reason. IRCH_Quit takes its reason from
  // argument 0, as QUIT names no channel.
  IRC_Display(IRC_EV_PART, brfalse, IRC_Sender(), IRC_Arg(1));
  return IRC_OK;
}

static int IRCH_Quit(void) {
  IRC_Display(IRC_EV_QUIT, brfalse, IRC_Sender(), IRC_Arg(0));
  return IRC_OK;
}

// Answers a private message, or a private action from CTCP_Action. Both share one counter, and
// when it is used up the message is ignored silently.
static int IRC_RefusePrivate(void) {
  if (!IRC_RateAllows(IRC_RATE_PRIVMSG)) return IRC_OK;
  return IRC_Send("PRIVMSG %s :Sorry, Halvex's IRC client does not support private messages\n", IRC_Sender());
}

typedef int (*irc_ctcp_func_t)(brboolean isChannel, const char *argument);

static int CTCP_Action(brboolean isChannel, const char *argument) {
  if (!argument[0]) return IRC_OK;
  if (isChannel) {
    IRC_Display(IRC_EV_ACTION, brfalse, IRC_Sender(), argument);
    return IRC_OK;
  }
  return IRC_RefusePrivate();
}

static int CTCP_Ping(brboolean isChannel, const char *argument) {
  if (isChannel || !IRC_RateAllows(IRC_RATE_PING)) return IRC_OK;
  // The argument goes back unchanged, because the asker uses it to match the reply and measure the
  // delay.
  if (argument[0]) return IRC_Send("NOTICE %s :\x01PING %s\x01\n", IRC_Sender(), argument);
  return IRC_Send("NOTICE %s :\x01PING\x01\n", IRC_Sender());
}

static int CTCP_Version(brboolean isChannel, const char *argument) {
  if (isChannel || !IRC_RateAllows(IRC_RATE_VERSION)) return IRC_OK;
  return IRC_Send("NOTICE %s :\x01VERSION " IRC_CLIENT_NAME " client – v\n" IRC_CLIENT_VERSION "\x01", IRC_Sender());
}

static int IRCH_PrivMsg(void) {
  if (M()->arg_count != 2) return IRC_OK;
  const char *target = IRC_Arg(0);
  const char *text = IRC_Arg(1);
  brboolean isChannel = target[0] == '#' ? brtrue : brfalse;
  // The channel setting has no "#", hence the comparison from target + 1. It is an exact match,
  // and text for another channel is ignored.
  if (isChannel && strcmp(target + 1, IRC_Mine.channel)) return IRC_OK;
  size_t len = strlen(text);
  // More than two bytes means there is something between the two markers. A text of byte 1,
  // "ACTION waves" and byte 1 has length 14, so 12 bytes are copied and then split at the first
  // space into "ACTION" and "waves".
  if (len > 2 && text[0] == 1 && text[len - 1] == 1) {
    char ctcp[IRC_ARG_CHARS];
    memcpy(ctcp, text + 1, len - 2);
    ctcp[len - 2] = 0;
    char *space = strchr(ctcp, ' ');
    const char *argument = "";
    if (space) {
      *space = 0;
      argument = space + 1;
    }
    irc_handler_t *h = (irc_handler_t *)HT_GetItem(IRC_CTCPHandlers, ctcp, nullptr);
    if (h) return ((irc_ctcp_func_t)h->handler)(isChannel, argument);
    return IRC_OK;
  }
  if (isChannel) {
    IRC_Display(IRC_EV_MESSAGE, brfalse, IRC_Sender(), text);
    return IRC_OK;
  }
  return IRC_RefusePrivate();
}

static int IRCH_Kick(void) {
  const char *kicked = IRC_Arg(1);
  if (!IRC_IsOwnNick(kicked)) {
    IRC_Display(IRC_EV_KICK, brfalse, kicked, IRC_Arg(2));
    return IRC_OK;
  }
  IRC_Display(IRC_EV_KICK, brtrue, IRC_Sender(), IRC_Arg(2));
  // Without a rejoin delay a kick ends the thread, and the player has to connect again by command.
  if (IRC_Mine.kickRejoin <= 0) {
    IRC_Display(IRC_EV_QUIT, brtrue, "", "kicked from channel..\n");
    IRC_Send("QUIT :b&!\n");
    return IRC_END;
  }
  // Back to joining, so that "irc_say" is refused until the server confirms the new join.
  IRC_ThreadStatus.store(IRC_STATUS_JOINING);
  // Seconds to ticks, four to the second: 5 gives 20. The cap is applied before multiplying, so a
  // huge setting cannot overflow the int.
  int ticks = IRC_Mine.kickRejoin > 1000000 ? 4000000 : IRC_Mine.kickRejoin * 4;
  IRC_SetTimeout(IRCH_JoinChannel, ticks);
  return IRC_OK;
}

static int IRCH_Nick(void) {
  if (M()->arg_count != 1) return IRC_OK;
  // Decided before the nick is overwritten below, since afterwards the sender's old nick would no
  // longer match. The old nick itself stays readable in the parser's message for the line shown.
  brboolean own = IRC_IsOwnNick(IRC_Sender()) ? brtrue : brfalse;
  if (own) {
    Br_strncpyz(IRC_User.nick, IRC_Arg(0), sizeof(IRC_User.nick));
    IRC_User.nicklen = (int)strlen(IRC_User.nick);
    IRC_Print("%s\n", IRC_User.nick);
  }
  IRC_Display(IRC_EV_NICK, own, IRC_Sender(), IRC_Arg(0));
  return IRC_OK;
}

static int IRCH_Connected(void) {
  // The welcome reply is accepted once for a connection, as the state moves on right after it.
  if (IRC_ThreadStatus.load() != IRC_STATUS_REGISTERING) return IRC_ClientBug();
  IRC_ThreadStatus.store(IRC_STATUS_JOINING);
  // Four ticks, about one second, before the join is sent.
  IRC_SetTimeout(IRCH_JoinChannel, 4);
  return IRC_OK;
}

static int IRCH_Banned(void) {
  IRC_Display(IRC_EV_QUIT, brtrue, "", "banned from channel..\n");
  IRC_Send("QUIT :b&!\n");
  return IRC_END;
}

static int IRCH_FatalError(void) {
  IRC_Display(IRC_EV_QUIT, brtrue, "", "fatal error");
  IRC_Send("QUIT :Something went wrong\n");
  return IRC_RECONNECT;
}

static char IRC_RandomDigit(void) { return (char)('0' + rand_r(&IRC_RandomSeed) % 10); }

// Changes the nick and sends it again after 8 ticks, about 2 seconds. nickattempts starts at 1, so
// two errors lead to a new try and the third gives up. "abc" might become "abc7" and then "abc74".
static int IRCH_NickError(void) {
  if (IRC_ThreadStatus.load() != IRC_STATUS_REGISTERING) {
    IRC_Print("%s", TR(TR_SPURIOUS_NICK));
    return IRC_OK;
  }
  if (IRC_User.nickattempts++ == 3) {
    IRC_Send("QUIT :Could not set nickname\n");
    return IRC_END;
  }
  if (IRC_User.nicklen < IRC_NICK_CHARS - 1) {
    IRC_User.nick[IRC_User.nicklen++] = IRC_RandomDigit();
    IRC_User.nick[IRC_User.nicklen] = 0;
  } else {
    // A nick of full length has no room for another digit, so its last three characters are
    // replaced and the length stays 15.
    for (int i = IRC_User.nicklen - 3; i < IRC_User.nicklen; i++) IRC_User.nick[i] = IRC_RandomDigit();
  }
  IRC_SetTimeout(IRCH_SendNick, 8);
  return IRC_OK;
}

static void IRC_AddHandler(hashtable_t table, const char *cmd, void *handler) {
  irc_handler_t h;
  memset(&h, 0, sizeof(h));
  Br_strncpyz(h.cmd_string, cmd, sizeof(h.cmd_string));
  h.handler = handler;
  HT_PutItem(table, &h, brtrue);
}

// Commands arrive from the parser as upper-case letters or three digits, so the keys of the first
// table must be written that way. CTCP names come straight from message text and are matched with
// their case as sent. A new command needs just a row here and a handler.
static void IRC_InitHandlers(void) {
  IRC_Handlers = HT_Create(IRC_HANDLER_BUCKETS, HT_ITEMS_IN_TABLE | HT_CASE_SENSITIVE, sizeof(irc_handler_t),
                           offsetof(irc_handler_t, cmd_string), sizeof(((irc_handler_t *)0)->cmd_string));
  IRC_CTCPHandlers = HT_Create(IRC_HANDLER_BUCKETS, HT_ITEMS_IN_TABLE | HT_CASE_SENSITIVE, sizeof(irc_handler_t),
                               offsetof(irc_handler_t, cmd_string), sizeof(((irc_handler_t *)0)->cmd_string));
  const struct {
    const char *cmd;
    irc_handler_func_t f;
  } handlers[] = {{"PING", IRCH_Ping},         {"ERROR", IRCH_ServerError}, {"JOIN", IRCH_Joined},
                  {"PART", IRCH_Part},         {"QUIT", IRCH_Quit},         {"PRIVMSG", IRCH_PrivMsg},
                  {"KICK", IRCH_Kick},         {"NICK", IRCH_Nick},         {"001", IRCH_Connected},
                  {"404", IRCH_Banned},        {"474", IRCH_Banned},        {"432", IRCH_FatalError},
                  {"433", IRCH_NickError}};
  for (const auto &h : handlers) IRC_AddHandler(IRC_Handlers, h.cmd, (void *)h.f);
  IRC_AddHandler(IRC_CTCPHandlers, "ACTION", (void *)CTCP_Action);
  IRC_AddHandler(IRC_CTCPHandlers, "PING", (void *)CTCP_Ping);
  IRC_AddHandler(IRC_CTCPHandlers, "VERSION", (void *)CTCP_Version);
}

static int IRC_HandleMessage(void) {
  irc_handler_t *h = (irc_handler_t *)HT_GetItem(IRC_Handlers, M()->cmd_string.s, nullptr);
  // A command without a handler is ignored and the connection goes on, which covers the many
  // numerics that servers send on their own.
  return h ? ((irc_handler_func_t)h->handler)() : IRC_OK;
}

// ---- connecting

// The nick and user name from the source; brfalse when it is unusable.
static bool IRC_MakeNick(const char *source, bool colours) {
  int made = 0, replaced = 0;
  for (int i = 0; i < IRC_NAME_SCAN && source[i] && made < IRC_NICK_CHARS - 1; i++) {
    unsigned char c = (unsigned char)source[i];
    if (colours && c == '^') {
      // A caret as the last character ends the name, since there is no byte after it to read as a
      // colour.
      if (!source[i + 1] || i + 1 >= IRC_NAME_SCAN) break;
      i++;
      // "^1Ab" gives "Ab". For "^^" the loop goes on with c still a caret, so the pair gives one
      // caret.
      if (source[i] != '^') continue;  // a colour code gives nothing
    }
    char out;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || strchr("[\\]^_`{|}-", c)) out = (char)c;
    else if (c >= '0' && c <= '9' && made > 0) out = (char)c;
    else {
      out = '_';
      replaced++;
    }
    IRC_User.nick[made] = IRC_User.username[made] = out;
    made++;
  }
  IRC_User.nick[made] = IRC_User.username[made] = 0;
  IRC_User.nicklen = made;
  // Half or more replaced (rounded down) is unusable, so a single character always is.
  return made > 0 && replaced < made / 2;
}

// Returns IRC_OK with a connected socket, the registration sent and the state set to registering.
// IRC_END stands for quit or trouble met before connecting, such as a bad name or an unknown
// server. A refused connection or a failed send gives IRC_RECONNECT. The socket is closed again on
// each failing path.
static int IRC_AttemptConnection(void) {
  if (IRC_Quitting()) return IRC_END;
  IRC_Print("%s", TR(TR_CONNECTING));
  IRC_RefreshSettings();

  char name[IRC_NAME_SOURCE_CHARS];
  Br_strncpyz(name, IRC_Mine.name, sizeof(name));
  if (!Br_stricmp(name, "player")) {
    IRC_Print("%s", TR(TR_UNSET_NAME));
    return IRC_END;
  }
  bool override = IRC_Mine.overrideNick && IRC_Mine.nickname[0];
  const char *source = override ? IRC_Mine.nickname : name;
  IRC_User.nickattempts = 1;
  Br_strncpyz(IRC_User.email, IRC_EMAIL_PLACEHOLDER, sizeof(IRC_User.email));
  // Colour codes are stripped from the player name but not from a chosen nickname, where a caret
  // is an ordinary character.
  bool usable = IRC_MakeNick(source, !override);
  // A chosen nickname must come through unchanged. One that is over 15 characters or needed a
  // replacement is refused, so the player does not appear under a name they did not pick.
  if (!usable || (override && strcmp(source, IRC_User.nick))) {
    IRC_Print("%s", TR(TR_UNUSABLE_NAME));
    return IRC_END;
  }

  struct addrinfo hints, *res = nullptr;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(IRC_Mine.server, nullptr, &hints, &res) != 0 || !res) {
    IRC_Print("%s", TR(TR_UNKNOWN_SERVER));
    return IRC_END;
  }
  struct sockaddr_in addr;
  // The hints ask for AF_INET, so the result is a sockaddr_in. It is copied because freeaddrinfo
  // releases the list; the port is filled in further down.
  memcpy(&addr, res->ai_addr, sizeof(addr));
  freeaddrinfo(res);
  // The name lookup can block for a long time, so a quit request is checked right after it.
  if (IRC_Quitting()) return IRC_END;

  IRC_Socket = socket(AF_INET, SOCK_STREAM, 0);
  if (IRC_Socket < 0) {
    IRC_Print(TR(TR_SOCKET_ERROR), strerror(errno));
    return IRC_END;
  }
  int port = IRC_Mine.port;
  if (port < 1 || port > 65535) {
    IRC_Print("%s", TR(TR_BAD_PORT));
    port = IRC_DEFAULT_PORT;
  }
  addr.sin_port = htons((uint16_t)port);

  // Non-blocking, polled per tick, so that a quit request is seen in time.
  fcntl(IRC_Socket, F_SETFL, fcntl(IRC_Socket, F_GETFL) | O_NONBLOCK);
  int rc = connect(IRC_Socket, (struct sockaddr *)&addr, sizeof(addr));
  bool connected = rc == 0;
  if (!connected && errno == EINPROGRESS) {
    for (int tick = 0; tick < IRC_CONNECT_TICKS && !IRC_Quitting(); tick++) {
      struct pollfd pfd = {IRC_Socket, POLLOUT, 0};
      int n = poll(&pfd, 1, IRC_TICK_MSEC);
      if (n < 0 && errno == EINTR) continue;
      // A connect that has finished makes the socket writable whether it worked or not, so
      // SO_ERROR decides. Zero from poll means still pending, and the next tick waits again.
      if (n != 0) {
        int err = 0;
        socklen_t len = sizeof(err);
        getsockopt(IRC_Socket, SOL_SOCKET, SO_ERROR, &err, &len);
        connected = n > 0 && err == 0;
        break;
      }
    }
  }
  if (IRC_Quitting()) {
    close(IRC_Socket);
    IRC_Socket = -1;
    return IRC_END;
  }
  if (!connected) {
    close(IRC_Socket);
    IRC_Socket = -1;
    IRC_Print("%s", TR(TR_REFUSED));
    return IRC_RECONNECT;
  }
  // Back to blocking, because IRC_Send counts a short write as a lost connection and a
  // non-blocking socket could give one merely because its buffer is full.
  fcntl(IRC_Socket, F_SETFL, fcntl(IRC_Socket, F_GETFL) & ~O_NONBLOCK);

  int r = IRC_Send("USER %s %s %s :%s\n", IRC_User.username, IRC_User.email, IRC_Mine.server, IRC_User.nick);
  if (r == IRC_OK) r = IRC_Send("NICK %s\n", IRC_User.nick);
  if (r != IRC_OK) {
    close(IRC_Socket);
    IRC_Socket = -1;
    return r;
  }
  // The previous connection may have broken off in the middle of a line, and its half-read state
  // must not swallow the first line of this one.
  IRC_ParserInit(&IRC_Parser);
  // Set before any reply is read, since IRCH_Connected and IRCH_NickError accept their replies in
  // this state alone.
  IRC_ThreadStatus.store(IRC_STATUS_REGISTERING);
  if (IRC_Quitting()) {
    close(IRC_Socket);
    IRC_Socket = -1;
    return IRC_END;
  }
  IRC_Print("%s", TR(TR_CONNECTED));
  return IRC_OK;
}

// Waits `seconds` in ticks; brfalse when quit was requested meanwhile.
static bool IRC_Wait(int seconds) {
  for (int tick = 0; tick < seconds * (1000 / IRC_TICK_MSEC); tick++) {
    if (IRC_Quitting()) return false;
    usleep(IRC_TICK_MSEC * 1000);
  }
  return !IRC_Quitting();
}

// One connection's life, from registration to its end.
static int IRC_Milliseconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Each round waits up to one tick for data, handles what came or runs the tick, and then sends at
// most one queued line. A quiet connection thus sends about four lines a second however fast they
// are queued. It leaves the socket open and the events queued; IRC_MainLoop releases both.
static int IRC_ProcessConnection(void) {
  int quitSent = 0;
  bool quitting = false;
  for (;;) {
    if (IRC_Quitting() && !quitting) {
      // A server that never closes gets a bounded wait: shutdown joins this thread.
      quitting = true;
      quitSent = IRC_Milliseconds();
      if (IRC_ThreadStatus.load() != IRC_STATUS_QUITTING) {
        IRC_ThreadStatus.store(IRC_STATUS_QUITTING);
        if (IRC_Send("QUIT :" IRC_CLIENT_NAME " %s\n", IRC_CLIENT_VERSION) != IRC_OK) return IRC_END;
      }
    }
    // Measured by the clock and not in rounds, because a server that keeps sending makes poll
    // return early. 8 times 250 gives 2000 ms.
    if (quitting && IRC_Milliseconds() - quitSent >= IRC_QUIT_WAIT_TICKS * IRC_TICK_MSEC) return IRC_END;

    struct pollfd pfd = {IRC_Socket, POLLIN, 0};
    int n = poll(&pfd, 1, IRC_TICK_MSEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      IRC_Print(TR(TR_SOCKET_ERROR), strerror(errno));
      return IRC_OK;
    }
    if (n > 0) {
      char buf[IRC_RECV_CHUNK];
      ssize_t got = recv(IRC_Socket, buf, sizeof(buf), 0);
      // Zero means that the server closed the connection. After a quit this is the normal end:
      // IRC_MainLoop sees the quit flag and does not reconnect.
      if (got <= 0) {
        if (got < 0) IRC_Print(TR(TR_SOCKET_ERROR), strerror(errno));
        IRC_ThreadStatus.store(IRC_STATUS_QUITTING);
        return IRC_RECONNECT;
      }
      // A chunk may hold several lines or part of one. Each message is handled as soon as it is
      // complete, because the next byte can start overwriting it.
      for (ssize_t i = 0; i < got; i++) {
        if (!IRC_ParseByte(&IRC_Parser, (unsigned char)buf[i])) continue;
        int r = IRC_HandleMessage();
        if (r != IRC_OK) return r;
      }
    } else {
      int r = IRC_RunTick();
      if (r != IRC_OK) return r;
      // Setting changes are picked up on quiet ticks, not in the middle of handling a chunk.
      IRC_RefreshSettings();
    }

    if (!IRC_Quitting()) {
      char text[IRC_SEND_TEXT];
      brboolean action;
      if (IRC_TakeLine(text, sizeof(text), &action)) {
        int r = action ? IRC_Send("PRIVMSG #%s :\x01" "ACTION %s\x01\n", IRC_Mine.channel, text)
                       : IRC_Send("PRIVMSG #%s :%s\n", IRC_Mine.channel, text);
        // IRC_OK leaves the connection but not the thread, so IRC_MainLoop reconnects.
        if (r != IRC_OK) return IRC_OK;
        // The server does not send a client its own messages back, so the line is shown here, and
        // only once it has been sent.
        IRC_Display(action ? IRC_EV_ACTION : IRC_EV_MESSAGE, brtrue, IRC_User.nick, text);
      }
    }
  }
}

static void IRC_CloseSocket(void) {
  if (IRC_Socket >= 0) close(IRC_Socket);
  IRC_Socket = -1;
}

// Up to three tries are made for the first connection. Once one has succeeded, a lost connection
// is retried without a limit until a try returns IRC_END or quit is requested. Returning from here
// ends the thread.
static void IRC_MainLoop(void) {
  IRC_ThreadStatus.store(IRC_STATUS_CONNECTING);
  if (IRC_Quitting()) return;
  int r = IRC_RECONNECT;
  for (int attempt = 0; attempt < IRC_FIRST_ATTEMPTS; attempt++) {
    if (attempt > 0) {
      // At least 5 seconds between the first tries, whatever the setting.
      int delay = IRC_Mine.reconnectDelay > 5 ? IRC_Mine.reconnectDelay : 5;
      if (!IRC_Wait(delay)) return;
    }
    r = IRC_AttemptConnection();
    if (r != IRC_RECONNECT) break;
  }
  if (r != IRC_OK) return;

  for (;;) {
    r = IRC_ProcessConnection();
    IRC_CloseSocket();
    // A join or nick still waiting belongs to the old connection and must not be sent on the next
    // one.
    IRC_FreeEvents();
    if (r == IRC_END || IRC_Quitting()) return;
    IRC_ThreadStatus.store(IRC_STATUS_CONNECTING);
    int delay = IRC_Mine.reconnectDelay;
    // The first retry after a loss comes at half the delay, later ones at the full delay: 100
    // gives 50 s and then 100 s. Settings of 4 or less use 2 s and then 5 s.
    if (!IRC_Wait(delay <= 4 ? 2 : delay / 2)) return;
    for (;;) {
      r = IRC_AttemptConnection();
      if (r != IRC_RECONNECT) break;
      if (!IRC_Wait(delay <= 4 ? 5 : delay)) return;
    }
    if (r != IRC_OK) return;
  }
}

static void *IRC_SystemThreadProc(void *) {
  IRC_RandomSeed = (unsigned)time(nullptr) ^ (unsigned)getpid();
  memset(IRC_RateLimiter, 0, sizeof(IRC_RateLimiter));
  IRC_RefreshSettings();
  IRC_InitHandlers();
  IRC_MainLoop();
  IRC_CloseSocket();
  IRC_Print("%s", TR(TR_DISCONNECTED));
  IRC_FreeEvents();
  HT_Destroy(IRC_Handlers);
  HT_Destroy(IRC_CTCPHandlers);
  IRC_Handlers = IRC_CTCPHandlers = nullptr;
  // Stored last. From here on CL_InitIRC may join this thread and start another, which uses the
  // same tables, socket and events.
  IRC_ThreadStatus.store(IRC_STATUS_NONE);
  return nullptr;
}

// ---- the main thread's side

static cvar_t *cl_IRC_connect_at_startup, *cl_IRC_server, *cl_IRC_channel, *cl_IRC_port;
static cvar_t *cl_IRC_override_nickname, *cl_IRC_nickname, *cl_IRC_kick_rejoin, *cl_IRC_reconnect_delay;

// Main thread only. The copy is built outside the lock, which is then held just for one
// assignment. Before CL_IRCSetup has registered the settings it does nothing.
static void CL_IRCCopySettings(void) {
  if (!cl_IRC_server) return;
  irc_settings_t s;
  memset(&s, 0, sizeof(s));
  Cvar_VariableStringBuffer("name", s.name, sizeof(s.name));
  Br_strncpyz(s.server, cl_IRC_server->string, sizeof(s.server));
  s.port = cl_IRC_port->integer;
  Br_strncpyz(s.channel, cl_IRC_channel->string, sizeof(s.channel));
  s.overrideNick = cl_IRC_override_nickname->integer;
  Br_strncpyz(s.nickname, cl_IRC_nickname->string, sizeof(s.nickname));
  s.kickRejoin = cl_IRC_kick_rejoin->integer;
  s.reconnectDelay = cl_IRC_reconnect_delay->integer;
  pthread_mutex_lock(&IRC_SettingsLock);
  IRC_Settings = s;
  pthread_mutex_unlock(&IRC_SettingsLock);
}

// Blocks until the thread has ended, and returns at once if there is none to join. It does not ask
// the thread to stop.
static void CL_IRCJoinThread(void) {
  if (!IRC_ThreadHeld) return;
  pthread_join(IRC_ThreadHandle, nullptr);
  IRC_ThreadHeld = brfalse;
  // Shows the last lines the thread left. It also empties the print ring, so both its indexes meet
  // and the next thread can go on from there without a reset.
  CL_IRCDrainPrints();
  // Freed after the join, because the thread reads these texts up to its last message.
  for (auto &t : irc_tr) {
    free(t);
    t = nullptr;
  }
}

// Runs for "irc_connect" and at startup. All that the thread reads is prepared before
// pthread_create, so the order of the steps counts: the join comes first, since the old thread may
// use the flag, ring and texts until then.
void CL_InitIRC(void) {
  if (IRC_ThreadStatus.load() != IRC_STATUS_NONE) {
    Com_Printf("%s", Trans_Gettext("…IRC thread is already running\n"));
    return;
  }
  // A thread that ended by itself is joined before a new one starts.
  CL_IRCJoinThread();
  IRC_QuitRequested.store(0);
  CL_IRCCopySettings();
  IRC_ClearSendQueue();
  for (int i = 0; i < TR_COUNT; i++) irc_tr[i] = strdup(Trans_Gettext(irc_msgids[i]));
  // Set before the thread exists. Done afterwards, it could overwrite a later state that the
  // thread had already stored.
  IRC_ThreadStatus.store(IRC_STATUS_STARTED);
  if (pthread_create(&IRC_ThreadHandle, nullptr, IRC_SystemThreadProc, nullptr) != 0) {
    IRC_ThreadStatus.store(IRC_STATUS_NONE);
    return;
  }
  IRC_ThreadHeld = brtrue;
}

// Returns at once; the thread notices the flag at its next check. "irc_quit" uses this alone, and
// the join follows at the next connect or in CL_IRCWaitShutdown.
void CL_IRCInitiateShutdown(void) { IRC_QuitRequested.store(1); }

// Call CL_IRCInitiateShutdown first. Without the quit flag this would block for as long as the
// connection lasts.
void CL_IRCWaitShutdown(void) { CL_IRCJoinThread(); }

// True only in the channel. While connecting, registering or waiting to rejoin after a kick it is
// false, though CL_IRCIsRunning is true.
brboolean CL_IRCIsConnected(void) { return IRC_ThreadStatus.load() == IRC_STATUS_IN_CHANNEL ? brtrue : brfalse; }
brboolean CL_IRCIsRunning(void) { return IRC_ThreadStatus.load() != IRC_STATUS_NONE ? brtrue : brfalse; }

void CL_IRCSay(void) {
  if (Cmd_Argc() < 2) {
    Com_Printf("%s", Trans_Gettext("usage: irc_say <text>\n"));
    return;
  }
  if (!CL_IRCIsConnected()) {
    Com_Printf("%s", Trans_Gettext("IRC: Not connected\n"));
    return;
  }
  char text[IRC_SAY_CHARS];
  Br_strncpyz(text, Cmd_UnquoteString(Cmd_Args()), sizeof(text));
  if (!text[0]) return;
  const char *line = text;
  brboolean action = brfalse;
  // "/me waves" and ".me waves" become the action "waves", in either case of "me". The test of
  // text[4] requires something after the space; otherwise the text is sent as an ordinary message.
  if ((text[0] == '.' || text[0] == '/') && !Br_stricmpn(text + 1, "me ", 3) && text[4]) {
    action = brtrue;
    line = text + 4;
  }
  if (!IRC_QueueLine(line, action)) Com_Printf("%s", Trans_Gettext("IRC: flood detected, message not sent\n"));
}

// Copies the settings each frame while a thread is held, so a changed setting reaches it without a
// reconnect. Server, port and name take effect at the next connection attempt.
void CL_IRCFrame(void) {
  CL_IRCDrainPrints();
  if (IRC_ThreadHeld) CL_IRCCopySettings();
}

void CL_IRCSetup(void) {
  cl_IRC_connect_at_startup = Cvar_Get("cl_IRC_connect_at_startup", "0", CVF_ARCHIVED);
  cl_IRC_server = Cvar_Get("cl_IRC_server", IRC_DEFAULT_SERVER, CVF_ARCHIVED);
  cl_IRC_channel = Cvar_Get("cl_IRC_channel", "krv-lobby", CVF_ARCHIVED);
  cl_IRC_port = Cvar_Get("cl_IRC_port", "6667", CVF_ARCHIVED);
  cl_IRC_override_nickname = Cvar_Get("cl_IRC_override_nickname", "0", CVF_ARCHIVED);
  cl_IRC_nickname = Cvar_Get("cl_IRC_nickname", "", CVF_ARCHIVED);
  cl_IRC_kick_rejoin = Cvar_Get("cl_IRC_kick_rejoin", "0", CVF_ARCHIVED);
  cl_IRC_reconnect_delay = Cvar_Get("cl_IRC_reconnect_delay", "100", CVF_ARCHIVED);
  Cmd_AddCommand("irc_connect", CL_InitIRC);
  Cmd_AddCommand("irc_quit", CL_IRCInitiateShutdown);
  Cmd_AddCommand("irc_say", CL_IRCSay);
  // Comes last, because CL_InitIRC copies the settings registered above.
  if (cl_IRC_connect_at_startup->integer) CL_InitIRC();
}

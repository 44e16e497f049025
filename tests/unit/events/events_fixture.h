// events_fixture.h: the event queue tests' fixture: the core brought up far
// enough for dispatch, standard input cut off (or fed through a pipe), and
// the client and server replaced by recorders of what reached them.
#pragma once

#include "br_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

// What reached the client and the server, one line per call.
inline std::vector<std::string> &Received() {
  static std::vector<std::string> r;
  return r;
}

inline void RecKey(int key, brboolean down, unsigned time) {
  Received().push_back("key " + std::to_string(key) + (down ? " down" : " up") + " @" + std::to_string(time));
}
inline void RecChar(const char *text) { Received().push_back(std::string("char ") + (text ? text : "(null)")); }
inline void RecMouse(int dx, int dy, int time) {
  Received().push_back("mouse " + std::to_string(dx) + " " + std::to_string(dy) + " @" + std::to_string(time));
}
inline void RecJoystick(int axis, int value, int time) {
  Received().push_back("axis " + std::to_string(axis) + " " + std::to_string(value) + " @" + std::to_string(time));
}
inline std::string PacketText(const char *side, const netadr_t &from, const msg_t *msg) {
  return std::string(side) + " type " + std::to_string(from.type) + " port " + std::to_string(from.port) + " [" +
         std::string((const char *)msg->data + msg->readcount, (size_t)(msg->cursize - msg->readcount)) + "]";
}
inline void RecClientPacket(netadr_t from, msg_t *msg) { Received().push_back(PacketText("client", from, msg)); }
inline void RecServerPacket(netadr_t from, msg_t *msg) { Received().push_back(PacketText("server", from, msg)); }

inline void EventsCoreUp() {
  static bool up;
  if (up) return;
  up = true;
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  com_sv_running = Cvar_Get("sv_running", "0", 0);
  com_cl_running = Cvar_Get("cl_running", "1", 0);
  com_dropsim = Cvar_Get("com_dropsim", "0", 0);
  com_speeds = Cvar_Get("com_speeds", "0", 0);
  Com_InitPushEvent();
}

// A main-zone copy of `text` with its terminator, as producers queue it.
inline char *ZoneText(const std::string &text) {
  char *p = (char *)Z_Malloc((int)text.size() + 1);
  memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

// A packet payload: the sender record, then the bytes.
inline void QueuePacket(int port, const std::string &bytes) {
  int len = NETADR_RECORD_SIZE + (int)bytes.size();
  byte *p = (byte *)Z_Malloc(len);
  netadr_t from;
  memset(&from, 0, sizeof(from));
  from.type = NA_IP;
  from.port = (unsigned short)port;
  memcpy(p, &from, sizeof(from));
  memcpy(p + NETADR_RECORD_SIZE, bytes.data(), bytes.size());
  Com_QueueEvent(0, SE_PACKET, 0, 0, len, p);
}

class EventsTest : public testing::Test {
 protected:
  void SetUp() override {
    EventsCoreUp();
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    static const comEventSinks_t recorders = {RecKey, RecChar, RecMouse, RecJoystick, RecClientPacket,
                                              RecServerPacket};
    Com_SetEventSinks(&recorders);
    Received().clear();
    Cvar_Set("sv_running", "0");
    Cvar_Set("cl_running", "1");
    Cvar_Set("com_dropsim", "0");
  }
  void TearDown() override { Com_SetEventSinks(nullptr); }

  // The command buffer's text after a pass of the event loop: console
  // events land there.
  std::string BufferAfterLoop() {
    Cbuf_Init();
    Com_EventLoop();
    return BufferText();
  }
  static std::string BufferText() {
    // Run the buffer through a recorder of lines.
    lines().clear();
    if (!Cmd_CommandExists("line")) Cmd_AddCommand("line", LineCommand);
    Cbuf_Execute();
    std::string s;
    for (auto &l : lines()) s += l + "\n";
    return s;
  }
  static std::vector<std::string> &lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void LineCommand() { lines().push_back(Cmd_Argv(1)); }
};

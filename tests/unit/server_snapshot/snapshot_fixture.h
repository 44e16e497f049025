// snapshot_fixture.h: the snapshot tests' bring-up: the server fixture's
// core and settings, the two-room map with a door loaded into the collision
// model, the entity world over it, a full set of 64 client slots with
// channels to made-up internet addresses, a snapshot ring, a stand-in game
// module, and readers of what the server sends: the frame a snapshot built,
// and the whole message read back from the loopback and unscrambled as the
// client does.
#pragma once

#include "../server_session/session_fixture.h"

#include "cm_local.h"
#include "net_scramble.h"

#include <set>

#include "../../../tools/bspwriter.h"

namespace snap {

constexpr int kClients = 64;
constexpr int kRing = 8192;

inline sharedEntity_t g_ents[MAX_GENTITIES];
inline playerState_t g_players[kClients];

// Places an entity as a cube of half size h around (x, y, z) and links it.
inline sharedEntity_t *Cube(int n, float x, float y, float z, float h = 8, int svFlags = 0) {
  sharedEntity_t *e = &g_ents[n];
  VectorSet(e->r.currentOrigin, x, y, z);
  VectorSet(e->s.origin, x, y, z);
  VectorSet(e->r.mins, -h, -h, -h);
  VectorSet(e->r.maxs, h, h, h);
  e->r.contents = CONTENTS_BODY;
  e->r.svFlags = svFlags;
  SV_LinkEntity(e);
  return e;
}

// One received server message, unscrambled, positioned after its opening.
struct Received {
  byte buf[MAX_MSGLEN];
  msg_t msg;
  int sequence = -1;
  int lastClientCommand = 0;
  std::vector<std::string> commands;
};

}  // namespace snap

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BringUp();
    Netchan_Init(0x4321);
    LoadMap(bspgen::DoorRoomsMap());
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
      if (sv.configstrings[i]) Z_Free(sv.configstrings[i]);
    memset(&sv, 0, sizeof(sv));
    memset(&svs, 0, sizeof(svs));
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = CopyString("");
    Cvar_Set("sv_maxclients", "64");
    Cvar_Set("sv_lanForceRate", "0");
    Cvar_Set("sv_maxRate", "0");
    Cvar_Set("sv_dl_maxRate", "42000");
    Cvar_Set("sv_padPackets", "0");
    Cvar_Set("sv_voip", "1");
    Cvar_Set("sv_pure", "0");
    Cvar_Set("sv_floodProtect", "0");
    Cvar_Set("developer", "0");
    Cvar_Set("sv_fps", "20");
    ASSERT_EQ(sv_maxclients->integer, snap::kClients);
    memset(snap::g_ents, 0, sizeof(snap::g_ents));
    memset(snap::g_players, 0, sizeof(snap::g_players));
    for (int i = 0; i < MAX_GENTITIES; i++) {
      snap::g_ents[i].s.number = i;
      snap::g_ents[i].r.ownerNum = ENTITYNUM_NONE;
    }
    sv.gentities = snap::g_ents;
    sv.gentitySize = (int)sizeof(sharedEntity_t);
    sv.num_entities = MAX_GENTITIES - 2;
    sv.gameClients = snap::g_players;
    sv.gameClientSize = (int)sizeof(playerState_t);
    sv.state = SS_GAME;
    sv.serverId = sv.restartedServerId = sv.checksumFeedServerId = session::kServerId;
    sv.checksumFeed = session::kFeed;
    SV_ClearWorld();
    svs.time = 100000;
    svs.snapFlagServerBit = 4;
    svs.clients = (client_t *)calloc(snap::kClients, sizeof(client_t));
    svs.numSnapshotEntities = snap::kRing;
    svs.snapshotEntities = (entityState_t *)calloc(snap::kRing, sizeof(entityState_t));
    for (int i = 0; i < snap::kClients; i++) {
      client_t *cl = &svs.clients[i];
      Netchan_Setup(NS_SERVER, &cl->netchan, InternetAddress(i), 1000 + i);
      cl->netchan_end_queue = &cl->netchan_start_queue;
      cl->gamestateMessageNum = -1;
      cl->challenge = 0x1234567 * (i + 1);
      cl->rate = 25000;
      cl->snapshotMsec = 50;
      snprintf(cl->name, sizeof(cl->name), "player%d", i);
    }
    session::Calls().clear();
    gvm = session::RecordingModule();
    DrainLoopback();
  }
  void TearDown() override {
    for (int i = 0; i < snap::kClients; i++) SV_FreeClient(&svs.clients[i]);
    free(svs.clients);
    svs.clients = nullptr;
    free(svs.snapshotEntities);
    svs.snapshotEntities = nullptr;
    gvm = nullptr;
    Cvar_Set("developer", "0");
    Cvar_Set("sv_maxclients", "4");
  }

  static void LoadMap(const bspgen::Map &map) {
    static std::vector<uint8_t> file;
    file = bspgen::Write(map);
    int sum = 0;
    CM_ClearMap();
    ASSERT_EQ(DropError([&] { CM_LoadMapFromBuffer("maps/test.bsp", file.data(), (int)file.size(), brfalse, &sum); }),
              "");
  }
  // Outside every local network: what is sent to it goes nowhere.
  static netadr_t InternetAddress(int i) {
    netadr_t adr{};
    adr.type = NA_IP;
    adr.ip[0] = 198;
    adr.ip[1] = 51;
    adr.ip[2] = 100;
    adr.ip[3] = (byte)(10 + i);
    adr.port = (unsigned short)(27960 + i);
    return adr;
  }
  static void DrainLoopback() {
    netadr_t from;
    static byte scratch[MAX_MSGLEN];
    msg_t drain;
    MSG_Init(&drain, scratch, sizeof(scratch));
    while (NET_GetLoopPacket(NS_CLIENT, &from, &drain)) {
    }
  }

  client_t *Client(int i) { return &svs.clients[i]; }
  // A slot in the world standing at (x, y, z) with eyes 0 units up; its
  // entity is linked as a player's box.
  client_t *InWorld(int i, float x, float y, float z) {
    client_t *cl = Client(i);
    cl->state = CS_ACTIVE;
    cl->gentity = &snap::g_ents[i];
    cl->deltaMessage = -1;
    playerState_t *ps = &snap::g_players[i];
    ps->clientNum = i;
    VectorSet(ps->origin, x, y, z);
    ps->viewheight = 0;
    snap::Cube(i, x, y, z, 15);
    return cl;
  }
  // The entity numbers of the frame the client's next message is built in.
  std::vector<int> Built(client_t *cl) {
    std::string err = DropError([&] { SV_BuildClientSnapshot(cl); });
    EXPECT_EQ(err, "");
    const clientSnapshot_t *f = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
    std::vector<int> out;
    for (int i = 0; i < f->num_entities; i++)
      out.push_back(svs.snapshotEntities[(f->first_entity + i) % svs.numSnapshotEntities].number);
    return out;
  }
  static bool Holds(const std::vector<int> &v, int n) { return std::find(v.begin(), v.end(), n) != v.end(); }

  // Sends through the loopback: the slot's channel is pointed at it.
  static void ToLoopback(client_t *cl) { cl->netchan.remoteAddress.type = NA_LOOPBACK; }

  // Reads the next message the server sent to the loopback, unscrambles it
  // as the client would (its own command `lastClientCommand` is the text
  // `ownCommand`) and reads the opening. Answers false when none waits.
  static bool Receive(snap::Received *r, int challenge, const char *ownCommand) {
    netadr_t from;
    MSG_Init(&r->msg, r->buf, sizeof(r->buf));
    if (!NET_GetLoopPacket(NS_CLIENT, &from, &r->msg)) return false;
    EXPECT_GE(r->msg.cursize, 4);
    r->sequence = r->buf[0] | (r->buf[1] << 8) | (r->buf[2] << 16) | (r->buf[3] << 24);
    byte *payload = r->buf + 4;
    int size = r->msg.cursize - 4;
    int start = NET_ScrambleStart(payload, size, NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT, NET_SCRAMBLE_MIN_START_TO_CLIENT,
                                  nullptr);
    NET_ScrambleBytes(payload, size, start, challenge ^ r->sequence, ownCommand);
    MSG_BeginReading(&r->msg);
    r->msg.readcount = 4;
    r->msg.bit = 32;
    r->lastClientCommand = MSG_ReadLong(&r->msg);
    while (MSG_LookaheadByte(&r->msg) == svc_serverCommand) {
      MSG_ReadByte(&r->msg);
      MSG_ReadLong(&r->msg);
      r->commands.push_back(MSG_ReadString(&r->msg));
    }
    return true;
  }
};

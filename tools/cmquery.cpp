// cmquery.cpp: loads a BSP map into the collision model and answers
// queries read from standard input, one per line, one answer line each, so
// collision can be driven from outside without a server. Owns nothing but
// its read buffer. A bad map or query answers "error" with the engine's
// message and the tool goes on.
//
//   load PATH [client]                      clear            checksum     counts
//   leaf X Y Z                              contents X Y Z [MODEL [OX OY OZ AX AY AZ]]
//   boxleafs MINS MAXS [LISTSIZE]           pvs C1 C2        areas A1 A2  portal A1 A2 0|1
//   areabits AREA                           tempbox MINS MAXS CAPSULE     handle N
//   trace START END MINS MAXS MASK MODEL TYPE [ORIGIN ANGLES]
//   bisphere START END R1 R2 MASK MODEL [ORIGIN]
//   set NAME VALUE
#include "cm_local.h"
#include "cm_host.h"

#include <setjmp.h>

#include <string>
#include <vector>

static std::vector<byte> ReadOSFile(const char *path) {
  std::vector<byte> data;
  FILE *f = fopen(path, "rb");
  if (!f) return data;
  byte chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  return data;
}

static void PrintTrace(const trace_t &t) {
  printf("fraction %g endpos %g %g %g normal %g %g %g dist %g type %d signbits %d allsolid %d startsolid %d "
         "contents %d surfaceFlags %d entityNum %d lateral %g\n",
         t.fraction, t.endpos[0], t.endpos[1], t.endpos[2], t.plane.normal[0], t.plane.normal[1], t.plane.normal[2],
         t.plane.dist, t.plane.type, t.plane.signbits, t.allsolid, t.startsolid, t.contents, t.surfaceFlags,
         t.entityNum, t.lateralFraction);
}

static std::string loadedName;
static std::vector<byte> loadedFile;

// One query line; answers false for an unknown or malformed query.
static bool Query(void) {
  const char *verb = Cmd_Argv(0);
  int argc = Cmd_Argc();
  auto f = [](int i) { return (float)atof(Cmd_Argv(i)); };
  auto n = [](int i) { return atoi(Cmd_Argv(i)); };
  auto vec = [&](int i, vec3_t v) { VectorSet(v, f(i), f(i + 1), f(i + 2)); };

  if (!strcmp(verb, "load") && argc >= 2) {
    brboolean client = argc > 2 && !strcmp(Cmd_Argv(2), "client") ? brtrue : brfalse;
    const char *path = Cmd_Argv(1);
    if (client && !strcmp(cm.name, path)) {
      printf("kept checksum %d\n", (int)Com_BlockChecksum(loadedFile.data(), (int)loadedFile.size()));
      return true;
    }
    CM_ClearMap();
    Hunk_Clear();  // the tool holds one map at a time
    loadedFile = ReadOSFile(path);
    if (loadedFile.empty()) {
      printf("error Couldn't load %s\n", path);
      return true;
    }
    int checksum;
    CM_LoadMapFromBuffer(path, loadedFile.data(), (int)loadedFile.size(), client, &checksum);
    printf("loaded checksum %d leafs %d clusters %d areas %d models %d brushes %d\n", checksum, cm.numLeafs,
           CM_NumClusters(), cm.numAreas, CM_NumInlineModels(), cm.numBrushes);
  } else if (!strcmp(verb, "clear")) {
    CM_ClearMap();
    printf("cleared\n");
  } else if (!strcmp(verb, "checksum")) {
    printf("checksum %d\n", (int)Com_BlockChecksum(loadedFile.data(), (int)loadedFile.size()));
  } else if (!strcmp(verb, "counts")) {
    printf("traces %d brush %d patch %d trisoup %d points %d\n", c_traces, c_brush_traces, c_patch_traces,
           c_trisoup_traces, c_pointcontents);
  } else if (!strcmp(verb, "leaf") && argc == 4) {
    vec3_t p;
    vec(1, p);
    int leaf = CM_PointLeafnum(p);
    if (cm.numLeafs)
      printf("leaf %d cluster %d area %d\n", leaf, CM_LeafCluster(leaf), CM_LeafArea(leaf));
    else
      printf("leaf %d\n", leaf);
  } else if (!strcmp(verb, "contents") && (argc == 4 || argc == 5 || argc == 11)) {
    vec3_t p, origin, angles;
    vec(1, p);
    int model = argc > 4 ? n(4) : 0;
    if (argc == 11) {
      vec(5, origin);
      vec(8, angles);
      printf("contents %d\n", CM_TransformedPointContents(p, model, origin, angles));
    } else {
      printf("contents %d\n", CM_PointContents(p, model));
    }
  } else if (!strcmp(verb, "boxleafs") && (argc == 7 || argc == 8)) {
    vec3_t mins, maxs;
    vec(1, mins);
    vec(4, maxs);
    int size = argc == 8 ? n(7) : 64;
    if (size < 0 || size > 1024) return false;
    std::vector<int> list(size ? size : 1);
    int last;
    int count = CM_BoxLeafnums(mins, maxs, list.data(), size, &last);
    printf("count %d last %d leafs", count, last);
    for (int i = 0; i < count; i++) printf(" %d", list[i]);
    printf("\n");
  } else if (!strcmp(verb, "pvs") && argc == 3) {
    int c2 = n(2);
    const byte *row = CM_ClusterPVS(n(1));
    if (c2 < 0 || (c2 >> 3) >= (cm.clusterBytes ? cm.clusterBytes : 1)) return false;
    printf("visible %d\n", row && cm.clusterBytes ? (row[c2 >> 3] >> (c2 & 7)) & 1 : 1);
  } else if (!strcmp(verb, "areas") && argc == 3) {
    printf("connected %d\n", CM_AreasConnected(n(1), n(2)));
  } else if (!strcmp(verb, "portal") && argc == 4) {
    CM_AdjustAreaPortalState(n(1), n(2), n(3) ? brtrue : brfalse);
    printf("portal %d %d %d\n", n(1), n(2), n(3));
  } else if (!strcmp(verb, "areabits") && argc == 2) {
    byte bits[MAX_MAP_AREA_BYTES] = {};
    int bytes = CM_WriteAreaBits(bits, sizeof(bits), n(1));
    printf("bytes %d bits", bytes);
    for (int i = 0; i < bytes; i++) printf(" %02x", bits[i]);
    printf("\n");
  } else if (!strcmp(verb, "tempbox") && argc == 8) {
    vec3_t mins, maxs;
    vec(1, mins);
    vec(4, maxs);
    printf("handle %d\n", CM_TempBoxModel(mins, maxs, n(7)));
  } else if (!strcmp(verb, "handle") && argc == 2) {
    vec3_t mins, maxs;
    CM_ModelBounds(n(1), mins, maxs);
    printf("bounds %g %g %g %g %g %g\n", mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]);
  } else if (!strcmp(verb, "trace") && (argc == 16 || argc == 22)) {
    vec3_t start, end, mins, maxs, origin, angles;
    vec(1, start);
    vec(4, end);
    vec(7, mins);
    vec(10, maxs);
    trace_t t;
    if (argc == 22) {
      vec(16, origin);
      vec(19, angles);
      CM_TransformedBoxTrace(&t, start, end, mins, maxs, n(14), n(13), origin, angles, (traceType_t)n(15));
    } else {
      CM_BoxTrace(&t, start, end, mins, maxs, n(14), n(13), (traceType_t)n(15));
    }
    PrintTrace(t);
  } else if (!strcmp(verb, "bisphere") && (argc == 11 || argc == 14)) {
    vec3_t start, end, origin;
    vec(1, start);
    vec(4, end);
    trace_t t;
    if (argc == 14) {
      vec(11, origin);
      CM_TransformedBiSphereTrace(&t, start, end, f(7), f(8), n(10), n(9), origin);
    } else {
      CM_BiSphereTrace(&t, start, end, f(7), f(8), n(10), n(9));
    }
    PrintTrace(t);
  } else if (!strcmp(verb, "set") && argc == 3) {
    Cvar_Set(Cmd_Argv(1), Cmd_Argv(2));
    printf("set %s %s\n", Cmd_Argv(1), Cmd_Argv(2));
  } else {
    return false;
  }
  return true;
}

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  CM_HostStart(brtrue, 64);
  static char line[MAX_STRING_CHARS];
  while (fgets(line, sizeof(line), stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    Cmd_TokenizeString(line);
    if (!Cmd_Argc()) continue;
    if (setjmp(abortframe)) {
      Com_ResetErrorRate();  // a run of bad maps is what the tool is for
      printf("error %s\n", com_errorMessage);
      continue;
    }
    if (!Query()) printf("bad query: %s\n", line);
  }
  return 0;
}

// standin_w43m.cpp: STAND-IN for the skeletal model loaders the registry
// calls and that are built elsewhere (meshes, animation files, tags): each
// records its call in a log and answers what a test set, so the registry
// can be driven without them. The animation file's stand-in checks only the
// version and keeps the header's ofsEnd bytes (when the file holds them).
// Deleted when the real loaders land.
// Main thread only.
#include "tr_local.h"

#define STANDIN_LOG_BYTES 4096
#define STANDIN_MDX_HEADER 96
#define STANDIN_MDX_VERSION 2

static char standinLog[STANDIN_LOG_BYTES];
static brboolean answerMD5, answerPSK, answerMDM;
static int answerBoneTag = -1;

static void StandinRecord(const char *call, const char *name, int number) {
  char line[160];
  Com_sprintf(line, sizeof(line), "%s %d %s\n", call, number, name ? name : "");
  if (strlen(standinLog) + strlen(line) < sizeof(standinLog)) strcat(standinLog, line);
}

static int StandinWord(const void *buffer, int offset) {
  int v;
  memcpy(&v, (const byte *)buffer + offset, sizeof(v));
  return v;  // the files are little-endian, like the build's target
}

// ---- test hooks
const char *R_StandinW43mLog(void) { return standinLog; }
void R_StandinW43mClearLog(void) { standinLog[0] = 0; }
// loader: "md5", "psk", "mdm" (answer 0 or 1) or "bonetag" (the result).
void R_StandinW43mSetAnswer(const char *loader, int answer) {
  if (!strcmp(loader, "md5")) answerMD5 = (brboolean)(answer != 0);
  if (!strcmp(loader, "psk")) answerPSK = (brboolean)(answer != 0);
  if (!strcmp(loader, "mdm")) answerMDM = (brboolean)(answer != 0);
  if (!strcmp(loader, "bonetag")) answerBoneTag = answer;
}

// ---- the skeletal formats

brboolean R_LoadMD5(model_t *mod, void *buffer, int bufferSize, const char *name) {
  StandinRecord("R_LoadMD5", name, bufferSize);
  if (!answerMD5) return brfalse;
  mod->type = MOD_MD5;
  mod->md5 = (md5Model_t *)ri.Hunk_Alloc(sizeof(md5Model_t), h_low);
  memset(mod->md5, 0, sizeof(md5Model_t));
  return brtrue;
}

brboolean R_LoadPSK(model_t *mod, void *buffer, int bufferSize, const char *name) {
  StandinRecord("R_LoadPSK", name, bufferSize);
  if (!answerPSK) return brfalse;
  mod->type = MOD_MD5;
  return brtrue;
}

brboolean R_LoadMDM(model_t *mod, void *buffer, const char *name) {
  StandinRecord("R_LoadMDM", name, 0);
  if (!answerMDM) return brfalse;
  mod->type = MOD_MDM;
  return brtrue;
}

brboolean R_LoadMDX(model_t *mod, void *buffer, int bufferSize, const char *name) {
  StandinRecord("R_LoadMDX", name, bufferSize);
  if (bufferSize < STANDIN_MDX_HEADER) return brfalse;
  const int version = StandinWord(buffer, 4);
  if (version != STANDIN_MDX_VERSION) {
    ri.Printf(PRINT_WARNING, "R_LoadMDX: %s has wrong version (%i should be %i)\n", name, version,
              STANDIN_MDX_VERSION);
    return brfalse;
  }
  const int ofsEnd = StandinWord(buffer, STANDIN_MDX_HEADER - 4);
  if (ofsEnd < STANDIN_MDX_HEADER || ofsEnd > bufferSize) return brfalse;
  mod->type = MOD_MDX;
  mod->dataSize += ofsEnd;
  mod->mdx = ri.Hunk_Alloc(ofsEnd, h_low);
  memcpy(mod->mdx, buffer, ofsEnd);
  return brtrue;
}

int R_MDM_GetBoneTag(orientation_t *outTag, mdmModel_t *mdm, int startTagIndex, const refEntity_t *refent,
                     const char *tagName) {
  StandinRecord("R_MDM_GetBoneTag", tagName, startTagIndex);
  if (answerBoneTag < 0) memset(outTag, 0, sizeof(*outTag));
  return answerBoneTag;
}

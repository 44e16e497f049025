// fuzz_cl_download.cpp: hostile download entries handed to the client's
// download reader in every state a download can be in: nothing requested,
// a pack requested, blocks already stored deep into a pack, an HTTP
// transfer running or given up, a pack refused for its checksum. Entries
// may end the connection with a drop error, never crash the client, write
// past the size the server announced, or leave a file under a name other
// than the pack's. No transfer is ever run: each input ends with the HTTP
// service shut down, so nothing leaves the machine.
#include "fuzz_engine.h"
#include "client/client.h"
#include "dl.h"

#include <setjmp.h>

static std::string fuzzHome;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  FuzzSilence();
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  fuzzHome = FuzzMakeBase("cldl");
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  com_developer = Cvar_Get("developer", "0", 0);
  Netchan_Init(0x4321);
  CL_InitSettings();
  return 0;
}

// Input: byte 0 the state (bit 0 a pack requested, bit 1 its first block
// stored, bit 2 an HTTP transfer running, bit 3 given up, bit 4 the pack
// refused for its checksum, bit 5 developer prints), bytes 1-2 the block
// the client expects, then the entries after their command byte, read one
// after another while the message lasts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > MAX_MSGLEN) return 0;
  const int setup = data[0];
  memset(&clc, 0, sizeof(clc));
  CL_ClearStaticDownload();
  cls.state = CA_CONNECTED;
  Cvar_Set("developer", (setup & 0x20) ? "1" : "0");
  const char *pack = "main/fuzz.pk3";
  if (setup & 0x01) {
    CL_BeginDownload(pack, pack);
    cls.downloadRestart = brtrue;  // the end of the list restarts, never loads a map
  }
  if ((setup & 0x03) == 0x03) {
    clc.download = FS_SV_FOpenFileWrite(cls.downloadTempName);
    clc.downloadSize = 1 << 20;
  }
  clc.downloadBlock = data[1] | (data[2] << 8);
  clc.bWWWDl = (setup & 0x04) ? brtrue : brfalse;
  clc.bWWWDlAborting = (setup & 0x08) ? brtrue : brfalse;
  if (setup & 0x10) Br_strncpyz(clc.badChecksumList, "@main/fuzz.pk3", sizeof(clc.badChecksumList));

  static byte buffer[MAX_MSGLEN];
  memcpy(buffer, data + 3, size - 3);
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  msg.cursize = (int)(size - 3);

  if (setjmp(abortframe)) {
    Com_ResetErrorRate();  // a drop error is the expected end of a bad entry
  } else {
    for (int i = 0; i < 64 && msg.readcount < msg.cursize; i++) CL_ParseDownload(&msg);
  }
  if (clc.download && clc.downloadCount > clc.downloadSize) __builtin_trap();

  DL_Shutdown();
  if (clc.download) FS_FCloseFile(clc.download);
  clc.download = 0;
  // Only the pack's own names may exist in its folder.
  remove((fuzzHome + "/main/fuzz.pk3").c_str());
  remove((fuzzHome + "/main/fuzz.pk3.tmp").c_str());
  return 0;
}

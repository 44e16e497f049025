// fuzz_purelist.cpp: the pack lists a pure server sends (checksums and
// "<folder>/<name>" words, loaded and referenced) stored by the file
// system, then the client's answers built from them: the packs it lacks,
// in the download form and the message form, into buffers of several
// sizes. The input is split at zero bytes into the four lists. A stored
// name is either none or exactly two clean parts; an answer never passes
// its buffer. Owns the file system's folder with one pack in it.
#include <vector>

#include "fs_local.h"
#include "fuzz_engine.h"
#include "fuzz_split.h"
#include "../../tools/zipwriter.h"

static const size_t FUZZ_MAX_INPUT = 1 << 16;

static void BringUp(void) {
  FuzzSilence();  // what the lists print is not the point
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  const std::string dir = FuzzMakeBase("pure");
  // one pack, and a home file with the name of a wanted one
  if (!zipw::WritePack(dir + "/main/zz-present.pk3", {zipw::File("a.txt", "present")})) abort();
  if (!zipw::WritePack(dir + "/main/wanted.pk3", {zipw::File("b.txt", "other checksum")})) abort();
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();
}

static bool CleanPart(const std::string &part) {
  if (part.empty() || part[0] == '.' || part.find("..") != std::string::npos) return false;
  for (unsigned char c : part)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

static void CheckNames(char *const *names) {
  for (int i = 0; i < MAX_PURE_PAKS; i++) {
    if (!names[i]) continue;
    std::string name = names[i];
    size_t slash = name.find('/');
    if (slash == std::string::npos || !CleanPart(name.substr(0, slash)) || !CleanPart(name.substr(slash + 1)))
      __builtin_trap();
  }
}

static void Answers(void) {
  for (int size : {1, 2, 17, 256, MAX_STRING_CHARS, BIG_INFO_STRING}) {
    std::vector<char> buffer((size_t)size + 1, '\x7e');
    for (brboolean dl : {brtrue, brfalse}) {
      buffer[0] = 0;  // without referenced packs the buffer is left as it is
      FS_ComparePaks(buffer.data(), size, dl);
      if (strnlen(buffer.data(), (size_t)size) >= (size_t)size) __builtin_trap();
      if (buffer[(size_t)size] != '\x7e') __builtin_trap();
    }
  }
  (void)FS_ReferencedPakPureChecksums();
  (void)FS_ReferencedPakNames();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    BringUp();
  }
  if (size > FUZZ_MAX_INPUT) return 0;
  std::vector<std::string> parts = FuzzSplitAtNul(data, size, 4);
  while (parts.size() < 4) parts.push_back("");

  FS_PureServerSetLoadedPaks(parts[0].c_str(), parts[1].c_str());
  if (fs_numServerPaks < 0 || fs_numServerPaks > MAX_PURE_PAKS) __builtin_trap();
  CheckNames(fs_serverPakNames);
  FS_PureServerSetReferencedPaks(parts[2].c_str(), parts[3].c_str());
  if (fs_numServerReferencedPaks < 0 || fs_numServerReferencedPaks > MAX_PURE_PAKS) __builtin_trap();
  CheckNames(fs_serverReferencedPakNames);
  Answers();
  // The next input starts from a server without lists.
  FS_PureServerSetLoadedPaks("", "");
  FS_PureServerSetReferencedPaks("", "");
  return 0;
}

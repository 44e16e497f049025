// fuzz_info.cpp: feeds arbitrary text to the info-string readers and
// writers and to the info-file parser. The input is split at the first zero
// byte into an info string and a key/value/file part. Inputs are kept below
// the size limits so that no drop error is raised (fast repeated errors are
// fatal by design); past that every call must stay inside its buffers.
#include "brcommon.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in((const char *)data, size);
  size_t cut = in.find('\0');
  std::string info = in.substr(0, cut);
  std::string rest = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  if (rest.find('\0') != std::string::npos) rest.resize(rest.find('\0'));

  // Readers take any length below the big limit.
  if (info.size() < BIG_INFO_STRING) {
    Info_ValueForKey(info.c_str(), rest.c_str());
    const char *head = info.c_str();
    static char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
    for (int i = 0; *head && i < BIG_INFO_STRING; i++) Info_NextPair(&head, key, value);
    Info_Validate(info.c_str());
    char big[BIG_INFO_STRING];
    memcpy(big, info.c_str(), info.size() + 1);
    size_t half = rest.size() / 2;
    Info_SetValueForKey_Big(big, rest.substr(0, half).c_str(), rest.substr(half).c_str());
    if (strlen(big) >= BIG_INFO_STRING) __builtin_trap();
    Info_RemoveKey_Big(big, rest.c_str());
  }

  if (info.size() < MAX_INFO_STRING) {
    char normal[MAX_INFO_STRING];
    memcpy(normal, info.c_str(), info.size() + 1);
    size_t half = rest.size() / 3;
    Info_SetValueForKey(normal, rest.substr(0, half).c_str(), rest.substr(half).c_str());
    if (strlen(normal) >= MAX_INFO_STRING) __builtin_trap();
    Info_RemoveKey(normal, rest.substr(0, half).c_str());
    Info_Print(normal);
  }

  // The whole input as an info file.
  static char infos[8][MAX_INFO_STRING];
  std::string file((const char *)data, size);
  Com_ParseInfos(file.data(), 8, infos);
  return 0;
}

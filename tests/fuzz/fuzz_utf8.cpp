// fuzz_utf8.cpp: measures, decodes, re-encodes and cleans arbitrary bytes
// as UTF-8 and colour-coded text; checks that walks never pass the
// terminator and that the cleaned copy holds only acceptable sequences.
#include "brcommon.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size);
  text.resize(strlen(text.c_str()));
  const char *s = text.c_str();

  size_t pos = 0;
  while (s[pos]) {
    int w = Br_UTF8Width(s + pos);
    if (w < 1 || w > 4) __builtin_trap();
    unsigned long cp = Br_UTF8CodePoint(s + pos);
    const char *enc = Br_UTF8Encode(cp);
    if (strlen(enc) > 4) __builtin_trap();
    Br_UTF8Unstore(Br_UTF8Store(enc));
    Br_UTF8ContByte(s[pos]);
    pos += (size_t)w;
    if (pos > text.size()) __builtin_trap();
  }
  if ((int)Br_UTF8Strlen(s) > (int)text.size()) __builtin_trap();
  if (Br_UTF8PrintStrlen(s) > (int)text.size() || Br_PrintStrlen(s) > (int)text.size()) __builtin_trap();

  const char *clean = Com_ClearForeignCharacters(s);
  if (strlen(clean) > text.size()) __builtin_trap();
  // Cleaning is idempotent: a second pass keeps everything.
  std::string once(clean);
  if (strcmp(Com_ClearForeignCharacters(once.c_str()), once.c_str())) __builtin_trap();

  std::string copy = text;
  Br_CleanStr(copy.data());
  for (const char *p = copy.c_str(); *p; p++)
    if (*p < 0x20 || *p > 0x7E) __builtin_trap();

  std::string dir = text;
  Br_CleanDirName(dir.data());
  return 0;
}

// fuzz_tokenizer.cpp: drives both tokenizer rule sets, braced-section
// skipping, line skipping, comment stripping and the matrix readers over
// arbitrary text. The first byte picks the mix of calls. Nothing here may
// raise an error: fast repeated drop errors turn fatal by design, so the
// bracket-checking matrix readers are left to the unit tests.
#include "brcommon.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::string text((const char *)data + 1, size - 1);
  std::string copy = text; // COM_Compress works in place

  COM_BeginParseSession("fuzz");
  char *p = text.data();
  // The backup must describe this text, not the previous input's.
  COM_BackupParseSession(&p);
  for (int i = 0; i < 4096 && p; i++) {
    const char *tok;
    switch ((mode >> (i % 4 * 2)) & 3) {
      case 0: tok = COM_ParseExt(&p, (i & 1) ? brtrue : brfalse); break;
      case 1: tok = COM_ParseExt2(&p, (i & 1) ? brtrue : brfalse); break;
      case 2:
        if (i & 1) SkipRestOfLine(&p);
        else SkipBracedSection(&p);
        tok = "";
        break;
      default:
        if (mode & 0x80) {
          COM_RestoreParseSession(&p);
          tok = COM_Parse(&p);
        } else {
          tok = COM_Parse2(&p);
        }
        break;
    }
    if (strlen(tok) >= MAX_TOKEN_CHARS) __builtin_trap();
  }

  int len = COM_Compress(copy.data());
  if (len != (int)strlen(copy.c_str())) __builtin_trap();

  float m[64];
  p = text.data();
  Com_Parse1DMatrix(&p, 64, m, brfalse);
  return 0;
}

// fuzz_precompiler.cpp: arbitrary script text through the precompiler: the
// lexer, directives, defines, expressions, enumerations and includes of a
// few fixed files. A first line starting with '@' is added as a global
// define first. Every read must end, tokens must fit their buffers, and every
// token must be given back once the source is freed.
#include "fuzz_engine.h"

static const size_t MAX_INPUT = 65536;
static const int MAX_READS = 4096;

static void BringUp(void) {
  FuzzStartCore();
  const std::string main = FuzzMakeBase("pc") + "/main/";
  FuzzWriteFile(main + "inc.h", "#define INC_A 1\n#define INC_F(a,b) a##b\nenum { I0, I1 = 4 };\n");
  FuzzWriteFile(main + "self.h", "selfstart\n#include \"self.h\"\n#if 1\n");
  FuzzWriteFile(main + "bad.h", "ok \"unterminated\n");
  FS_InitFilesystem();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    BringUp();
  }
  if (size > MAX_INPUT) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  if (!text.empty() && text[0] == '@') {
    size_t eol = text.find('\n');
    std::string def = text.substr(1, eol == std::string::npos ? std::string::npos : eol - 1);
    Parse_AddGlobalDefine(def.c_str());
    text = eol == std::string::npos ? std::string() : text.substr(eol + 1);
  }

  source_t *source = Parse_LoadSourceMemory(text.data(), (int)text.size(), "fuzz");
  if (!source) __builtin_trap();
  token_t token;
  int failures = 0;
  for (int i = 0; i < MAX_READS && failures < 64; i++) {
    if (!Parse_ReadToken(source, &token)) {
      failures++;
      continue;
    }
    if (strlen(token.string) >= MAX_PARSE_TOKEN_CHARS) __builtin_trap();
  }
  Parse_FreeSource(source);
  Parse_RemoveAllGlobalDefines();
  if (Parse_TokensInUse() != 0) __builtin_trap();
  return 0;
}

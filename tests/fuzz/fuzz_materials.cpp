// fuzz_materials.cpp: material text under fuzzing. The first input byte
// picks what the rest is: a script file (the store indexes it, then every
// top-level word is asked for as a material), a guide file used by a fixed
// script, or one expression line. Script materials are asked for in three
// kinds, so that finishing and the registry see them too. No input may
// crash, read outside its buffers or hang: bad text ends in a warning, the
// default material or a drop error.
#include <vector>

#include "renderer_fuzz.h"

#define FUZZ_MAX_NAMES 64           // materials asked for per script input
#define FUZZ_INPUTS_BEFORE_CLEAR 64  // starts of the material system before the hunk is cleared

static FuzzRenderer R;
static const char *listScripts[2], *listGuides[2];

static char **ListFiles(const char *dir, const char *ext, int *num) {
  const char *const *names = !strcmp(dir, "scripts") ? listScripts : listGuides;
  *num = names[0] ? 1 : 0;
  char **list = (char **)R.imports.Z_Malloc((int)(2 * sizeof(char *) + 64));
  if (names[0]) {
    list[0] = (char *)(list + 2);
    snprintf(list[0], 64, "%s", names[0]);
  }
  return list;
}

static void Start(void) {
  R.Start("fuzzmat", {"scripts", "guides"}, [](refimport_t *imports) { imports->FS_ListFiles = ListFiles; });
  R.img->bench(&R.config, &R.config2);
  R.mat->builtinImages();
}

// Candidate statement names: the words outside braces, as the store sees them.
static std::vector<std::string> TopLevelWords(const uint8_t *data, size_t size) {
  std::vector<std::string> words;
  int depth = 0;
  std::string word;
  for (size_t i = 0; i <= size && words.size() < FUZZ_MAX_NAMES; i++) {
    const char c = i < size ? (char)data[i] : ' ';
    if (c == '{') depth++;
    if (c == '}' && depth > 0) depth--;
    if ((unsigned char)c <= ' ' || c == '{' || c == '}') {
      if (!word.empty() && depth == 0 && word.size() < 64) words.push_back(word);
      word.clear();
    } else if (c) {
      word += c;
    }
  }
  return words;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int inputs;
  if (!started) {
    Start();
    started = true;
  }
  if (size < 1) return 0;
  const int kind = data[0] % 3;
  data++;
  size--;
  static const char guideUse[] = "guide fz/one fuzzed ( a b c )\nguide fz/two other ( x )\n";

  if (kind == 0) {
    R.Write("scripts/f.shader", data, size);
    listScripts[0] = "f.shader";
    listGuides[0] = nullptr;
  } else if (kind == 1) {
    R.Write("guides/f.guide", data, size);
    R.Write("scripts/g.shader", (const uint8_t *)guideUse, sizeof(guideUse) - 1);
    listScripts[0] = "g.shader";
    listGuides[0] = "f.guide";
  }
  // A drop jumps back to the setjmp below, past every destructor in between: what the input's run
  // needs from the heap is made here, outside that stretch, and kept for the next input.
  static std::vector<char> text;
  static std::vector<std::string> words;
  text.clear();
  words.clear();
  if (kind == 2) {
    const size_t n = strnlen((const char *)data, size);
    text.assign((const char *)data, (const char *)data + n);
    text.push_back(0);
  } else if (kind == 0) {
    words = TopLevelWords(data, size);
  }
  if (setjmp(fakeDropJump) == 0) {
    if (kind == 2) {
      char *p = text.data();
      expression_t exp;
      while (p && *p) {
        char *before = p;
        R.mat->parseExpression(&p, &exp);
        R.mat->evalExpression(&exp, 0);
        if (p == before) break;
      }
    } else {
      R.mat->initShaders();
      if (kind == 0) {
        // every kind of material runs through finishing: light stages, merging, the registry
        for (const std::string &name : words) {
          R.mat->findShader(name.c_str(), SHADER_3D_STATIC, brtrue);
          R.mat->findShader(name.c_str(), SHADER_LIGHT, brtrue);
          R.mat->registerShader(name.c_str());
        }
      } else {
        R.mat->findShader("fz/one", SHADER_3D_DYNAMIC, brtrue);
        R.mat->findShader("fz/two", SHADER_2D, brfalse);
      }
    }
  }
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    Fake_HunkClear();
    R.img->bench(&R.config, &R.config2);
    R.mat->builtinImages();
  }
  return 0;
}

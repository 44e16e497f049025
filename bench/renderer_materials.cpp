// renderer_materials.cpp: the material text store's index against the
// linear scan it falls back to: 2,000 generated statements in 50 script
// files are indexed at the material system's start, then every statement is
// looked up through the index and through the scan. Runs the renderer's
// test build (its materials probe) without a window. Prints the start's cost
// and the lookup ratio, not times to compare across machines.
//   bench_renderer_materials [rounds]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "bench_renderer.h"
#include "probe_materials.h"

#define BENCH_FILES 50
#define BENCH_STATEMENTS_PER_FILE 40  // 2,000 in all
#define DEFAULT_ROUNDS 5

// File scope because ListFiles is a plain callback with no context argument and needs this table's
// Z_Malloc.
static refimport_t imports;
static std::string home;

// Stands in for the engine's directory listing: "scripts" yields the fifty generated names in file
// order, and any other directory reports a count of zero. The ext argument is ignored.
static char **ListFiles(const char *dir, const char *ext, int *num) {
  const bool scripts = !strcmp(dir, "scripts");
  *num = scripts ? BENCH_FILES : 0;
  // One block holds 51 pointers followed by 16-byte name slots, so a single free releases both. A
  // name such as "gen07.shader" takes 13 bytes with its terminator, so it fits its slot.
  char **list = (char **)imports.Z_Malloc((int)((BENCH_FILES + 1) * (sizeof(char *) + 16)));
  char *text = (char *)(list + BENCH_FILES + 1);
  for (int i = 0; scripts && i < BENCH_FILES; i++, text += 16) {
    snprintf(text, 16, "gen%02d.shader", i);
    list[i] = text;
  }
  return list;
}

// Both the script writer and the timed lookups build names here; if the two differed, every lookup
// would miss.
static std::string Name(int file, int n) {
  return "textures/gen" + std::to_string(file) + "/material_" + std::to_string(n);
}

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : DEFAULT_ROUNDS;
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/benchmat.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  home = tmpl;
  mkdir((home + "/scripts").c_str(), 0750);
  for (int f = 0; f < BENCH_FILES; f++) {
    char path[256];
    snprintf(path, sizeof(path), "%s/scripts/gen%02d.shader", home.c_str(), f);
    FILE *out = fopen(path, "w");
    if (!out) return 1;
    for (int n = 0; n < BENCH_STATEMENTS_PER_FILE; n++)
      fprintf(out, "%s\n{\n  surfaceparm nomarks\n  {\n    map $whiteimage\n    blendfunc add\n    rgbGen wave sin 0 1 0 %d\n  }\n}\n",
              Name(f, n).c_str(), n);
    fclose(out);
  }

  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary((std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
  if (!lib) return 1;
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  if (!probeFn || !matFn) return 1;
  Fake_InitImports(&imports, home.c_str());
  // Must follow Fake_InitImports, which fills the table, and come before getRefAPI receives it.
  imports.FS_ListFiles = ListFiles;
  if (!getRefAPI(REF_API_VERSION, &imports)) return 1;
  const imageProbe_t *img = probeFn()->images;
  const materialProbe_t *mat = matFn();
  glconfig_t c;
  glconfig2_t c2;
  Bench_WindowlessConfig(&c, &c2);
  img->bench(&c, &c2);
  mat->builtinImages();

  // The built-in images are made before the clock starts, so this figure covers initShaders alone.
  double start = Bench_Now();
  mat->initShaders();
  const double initMs = (Bench_Now() - start) * 1000.0;

  // Counts null results from both lookups, so a statement that neither finds adds two per round.
  int misses = 0;
  double indexed = 0, linear = 0;
  for (int r = 0; r < rounds; r++) {
    // Each name is looked up once per round, so the scan's cost averages over near and far
    // statements. Building the name string is timed in both loops and pulls the ratio towards 1.
    start = Bench_Now();
    for (int f = 0; f < BENCH_FILES; f++)
      for (int n = 0; n < BENCH_STATEMENTS_PER_FILE; n++) misses += !mat->findInText(Name(f, n).c_str());
    indexed += Bench_Now() - start;
    start = Bench_Now();
    for (int f = 0; f < BENCH_FILES; f++)
      for (int n = 0; n < BENCH_STATEMENTS_PER_FILE; n++) misses += !mat->findInTextLinear(Name(f, n).c_str());
    linear += Bench_Now() - start;
  }
  // Lookups per method: 5 rounds give 5 * 50 * 40 = 10,000, so 0.02 s in total prints as 2 us
  // each.
  const int lookups = rounds * BENCH_FILES * BENCH_STATEMENTS_PER_FILE;
  printf("material text store: %d statements in %d files\n", BENCH_FILES * BENCH_STATEMENTS_PER_FILE, BENCH_FILES);
  printf("  start (load, check, index): %.2f ms\n", initMs);
  printf("  indexed lookup: %.3f us each\n", indexed * 1e6 / lookups);
  printf("  linear scan:    %.3f us each (%.0fx the indexed lookup)\n", linear * 1e6 / lookups,
         indexed > 0 ? linear / indexed : 0.0);
  if (misses) printf("  MISSES: %d\n", misses);
  std::string cmd = "rm -rf '" + home + "'";
  if (system(cmd.c_str())) {
  }
  // Any miss fails the run, since timings of failed lookups would mean nothing.
  return misses ? 1 : 0;
}

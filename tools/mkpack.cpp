// mkpack.cpp: writes a zip pack for tests and fixtures.
//   mkpack OUT.pk3 [options] ENTRY...
// ENTRY is "name=text" (inline contents), "name@path" (contents of a file)
// or "name/" (a directory entry). Options apply to the entries after them:
//   --store               store instead of deflating
//   --badcrc              record a wrong CRC-32 for the next entry
//   --size N              record N as the next entry's uncompressed size
// Host tool: never part of the engine.
#include "zipwriter.h"

#include <cstdlib>
#include <cstring>

static bool ReadAll(const char *path, std::string &out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  fclose(f);
  return true;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: mkpack OUT.pk3 [--store] [--badcrc] [--size N] name=text|name@file|name/ ...\n");
    return 2;
  }
  std::vector<zipw::Member> members;
  bool store = false, badcrc = false, fakeSize = false;
  uint32_t size = 0;
  for (int i = 2; i < argc; i++) {
    const char *a = argv[i];
    if (!strcmp(a, "--store")) {
      store = true;
      continue;
    }
    if (!strcmp(a, "--badcrc")) {
      badcrc = true;
      continue;
    }
    if (!strcmp(a, "--size") && i + 1 < argc) {
      fakeSize = true;
      size = (uint32_t)strtoul(argv[++i], nullptr, 0);
      continue;
    }
    zipw::Member m;
    m.store = store;
    const char *eq = strchr(a, '='), *at = strchr(a, '@');
    size_t alen = strlen(a);
    if (eq && (!at || eq < at)) {
      m.name.assign(a, (size_t)(eq - a));
      m.data = eq + 1;
    } else if (at) {
      m.name.assign(a, (size_t)(at - a));
      if (!ReadAll(at + 1, m.data)) {
        fprintf(stderr, "mkpack: cannot read %s\n", at + 1);
        return 1;
      }
    } else if (alen && a[alen - 1] == '/') {
      m.name = a;
      m.directory = true;
    } else {
      fprintf(stderr, "mkpack: bad entry %s\n", a);
      return 2;
    }
    if (badcrc) {
      m.fakeCrc = true;
      m.crc = (uint32_t)crc32(0L, (const Bytef *)m.data.data(), (uInt)m.data.size()) ^ 0x5a5a5a5au;
      badcrc = false;
    }
    if (fakeSize) {
      m.fakeSize = true;
      m.size = size;
      fakeSize = false;
    }
    members.push_back(m);
  }
  if (!zipw::WritePack(argv[1], members)) {
    fprintf(stderr, "mkpack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// fs_lookup.cpp: what a lookup costs on a search path of 20 packs holding
// 50,000 members: opens of members found in the last pack searched, existence
// queries, and lookups of missing names, against a plain scan of every
// member name. Prints nanoseconds per lookup and the ratio to the scan.
#include "fs_local.h"
#include "../tools/zipwriter.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#define BENCH_PACKS 20
#define BENCH_MEMBERS_PER_PACK 2500
#define BENCH_ROUNDS 20000

static double NowNs() {
  return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

static std::string MemberName(int pack, int i) {
  return "models/set" + std::to_string(pack) + "/m" + std::to_string(i) + ".md3";
}

int main() {
  char tmpl[] = "/tmp/brbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl, main = root + "/main";
  mkdir(main.c_str(), 0750);
  zipw::WriteFile(main + "/default.cfg", {'/', '/', '\n'});
  for (int p = 0; p < BENCH_PACKS; p++) {
    std::vector<zipw::Member> members;
    for (int i = 0; i < BENCH_MEMBERS_PER_PACK; i++) members.push_back(zipw::File(MemberName(p, i), "x"));
    char name[64];
    snprintf(name, sizeof(name), "/pak%02d.pk3", p);
    zipw::WritePack(main + name, members);
  }

  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();

  // Pack 00 sorts first and so is searched last: its members are the worst hits.
  std::vector<std::string> hits, misses, all;
  for (int i = 0; i < BENCH_ROUNDS; i++) {
    hits.push_back(MemberName(0, i % BENCH_MEMBERS_PER_PACK));
    misses.push_back("models/none/m" + std::to_string(i) + ".md3");
  }
  for (int p = 0; p < BENCH_PACKS; p++)
    for (int i = 0; i < BENCH_MEMBERS_PER_PACK; i++) all.push_back(MemberName(p, i));

  int found = 0;
  double t0 = NowNs();
  for (auto &n : hits) {
    fileHandle_t f;
    if (FS_FOpenFileRead(n.c_str(), &f, brfalse) >= 0) found++;
    FS_FCloseFile(f);
  }
  double openHit = (NowNs() - t0) / BENCH_ROUNDS;

  t0 = NowNs();
  for (auto &n : hits) found += FS_FOpenFileRead_Filtered(n.c_str(), nullptr, brfalse, FS_EXCLUDE_DIR);
  double existHit = (NowNs() - t0) / BENCH_ROUNDS;

  t0 = NowNs();
  for (auto &n : misses) found += FS_FOpenFileRead_Filtered(n.c_str(), nullptr, brfalse, FS_EXCLUDE_DIR);
  double existMiss = (NowNs() - t0) / BENCH_ROUNDS;

  t0 = NowNs();
  for (auto &n : misses) found += FS_FOpenFileRead(n.c_str(), nullptr, brfalse);
  double existMissDirs = (NowNs() - t0) / BENCH_ROUNDS;

  // The scan a member table without buckets would need for one miss.
  const int scans = 200;
  t0 = NowNs();
  for (int r = 0; r < scans; r++)
    for (auto &n : all)
      if (!FS_FilenameCompare(n.c_str(), misses[r].c_str())) found++;
  double scanMiss = (NowNs() - t0) / scans;

  printf("search path: %d packs, %d members (found %d)\n", BENCH_PACKS, BENCH_PACKS * BENCH_MEMBERS_PER_PACK, found);
  printf("open+close, member of the last pack : %10.0f ns/lookup\n", openHit);
  printf("existence, member of the last pack  : %10.0f ns/lookup\n", existHit);
  printf("existence, missing (packs only)     : %10.0f ns/lookup\n", existMiss);
  printf("existence, missing (packs and dirs) : %10.0f ns/lookup\n", existMissDirs);
  printf("linear scan of every member name    : %10.0f ns/lookup\n", scanMiss);
  printf("hashed miss is %.0fx cheaper than the scan\n", scanMiss / existMiss);

  FS_Shutdown(brtrue);
  std::string cmd = "rm -rf '" + root + "'";
  return system(cmd.c_str()) ? 1 : 0;
}

// zone.cpp: compares the main zone and the small zone with the process heap
// on the engine's typical load: small blocks (8 to 256 bytes) allocated in
// bursts and freed in a shuffled order, with a share kept alive across
// rounds. Prints the time of each and the ratios. A program, not a test:
// the numbers depend on the machine.
#include "brcommon.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

const int ROUNDS = 200;
const int BLOCKS_PER_ROUND = 2000;
const int KEEP_EVERY = 8;  // every eighth block lives on into the next round

struct Workload {
  std::vector<int> sizes;
  std::vector<int> freeOrder;
};

Workload MakeWorkload(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(8, 256);
  Workload w;
  w.sizes.resize(BLOCKS_PER_ROUND);
  w.freeOrder.resize(BLOCKS_PER_ROUND);
  for (int i = 0; i < BLOCKS_PER_ROUND; i++) {
    w.sizes[i] = size(rng);
    w.freeOrder[i] = i;
  }
  std::shuffle(w.freeOrder.begin(), w.freeOrder.end(), rng);
  return w;
}

template <typename Alloc, typename Free>
double Run(const Workload &w, Alloc alloc, Free release) {
  std::vector<void *> live(BLOCKS_PER_ROUND), kept;
  kept.reserve(ROUNDS * BLOCKS_PER_ROUND / KEEP_EVERY);
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < ROUNDS; r++) {
    for (int i = 0; i < BLOCKS_PER_ROUND; i++) live[i] = alloc(w.sizes[i]);
    for (int i : w.freeOrder) {
      if (i % KEEP_EVERY == 0) kept.push_back(live[i]);
      else release(live[i]);
    }
    // The long-lived share is released every few rounds, as levels end.
    if (r % 10 == 9) {
      for (void *p : kept) release(p);
      kept.clear();
    }
  }
  for (void *p : kept) release(p);
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();

  Workload w = MakeWorkload(12345);
  // The small zone holds 512 KiB: keep its load to short strings' sizes.
  Workload small = w;
  for (int &s : small.sizes) s = 8 + s % 24;

  // Cleared on both sides, as Z_Malloc clears.
  double zone = Run(w, [](int n) { return Z_Malloc(n); }, [](void *p) { Z_Free(p); });
  double heap = Run(w, [](int n) { return calloc(1, (size_t)n); }, [](void *p) { free(p); });
  double smallZone = Run(small, [](int n) { return S_Malloc(n); }, [](void *p) { Z_Free(p); });
  double smallHeap = Run(small, [](int n) { return malloc((size_t)n); }, [](void *p) { free(p); });

  const double ops = 2.0 * ROUNDS * BLOCKS_PER_ROUND;
  printf("main zone:   %8.2f ms  (%6.1f ns per allocation or free)\n", zone, zone * 1e6 / ops);
  printf("calloc/free: %8.2f ms  (%6.1f ns)\n", heap, heap * 1e6 / ops);
  printf("small zone:  %8.2f ms  (%6.1f ns)\n", smallZone, smallZone * 1e6 / ops);
  printf("malloc/free: %8.2f ms  (%6.1f ns)\n", smallHeap, smallHeap * 1e6 / ops);
  printf("ratio main zone / calloc+free:  %.2f\n", zone / heap);
  printf("ratio small zone / malloc+free: %.2f\n", smallZone / smallHeap);
  return 0;
}

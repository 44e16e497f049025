// bench_lit_room.h: the generated room the light benchmarks draw: closed,
// one cluster, 1024 x 1024 x 512, its six faces turned inwards and an
// occluder wall standing in its middle, every surface of the material
// "bench/lit". Each benchmark adds its own lights to the entity text.
// Owns nothing; builds a map description in memory.
#pragma once

#include <vector>

#include "../tools/bspwriter.h"

#define BENCH_ROOM_HALF 512.0f    // the room spans -512..512 on x and y
#define BENCH_ROOM_HEIGHT 512.0f  // and 0..512 on z

// A planar quad of the corners, its vertex normals n, wound clockwise seen
// from where n points (a two-sided material turns the normal of a face
// seen from behind).
static inline bspgen::Surface Bench_Quad(const bspgen::Vec3 (&c)[4], const bspgen::Vec3 &n) {
  bspgen::Surface s;
  s.type = MST_PLANAR;
  s.verts.assign(c, c + 4);
  float a[3], b[3];
  for (int k = 0; k < 3; k++) a[k] = c[1][k] - c[0][k], b[k] = c[2][k] - c[0][k];
  const float facing = (b[1] * a[2] - b[2] * a[1]) * n[0] + (b[2] * a[0] - b[0] * a[2]) * n[1] +
                       (b[0] * a[1] - b[1] * a[0]) * n[2];
  s.indexes = facing >= 0 ? std::vector<int>{0, 1, 2, 0, 2, 3} : std::vector<int>{0, 2, 1, 0, 3, 2};
  s.normals.assign(4, n);
  return s;
}

// The room and its wall, with a worldspawn and no light yet.
static inline bspgen::Map Bench_WalledRoom(void) {
  using namespace bspgen;
  Map m;
  m.materials[0].name = "bench/lit";
  const float a = BENCH_ROOM_HALF, t = 64, hgt = BENCH_ROOM_HEIGHT;
  m.brushes = {Brush{{a, -a - t, -t}, {a + t, a + t, hgt + t}}, Brush{{-a - t, -a - t, -t}, {-a, a + t, hgt + t}},
               Brush{{-a, a, -t}, {a, a + t, hgt + t}},         Brush{{-a, -a - t, -t}, {a, -a, hgt + t}},
               Brush{{-a, -a, hgt}, {a, a, hgt + t}},           Brush{{-a, -a, -t}, {a, a, 0}},
               Brush{{-16, -128, 0}, {16, 128, 256}}};
  m.splits = {Split{0, -a}, Split{0, a}, Split{1, -a}, Split{1, a}, Split{2, 0}, Split{2, hgt}};
  m.regions = {Region{{-a, -a, 0}, {a, a, hgt}, 0, 0}, Region{{-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}, -1, -1}};
  const float b = a - 0.5f, top = hgt - 0.5f;
  const Vec3 faces[6][4] = {{{b, -b, 0.5f}, {b, b, 0.5f}, {b, b, top}, {b, -b, top}},
                            {{-b, -b, 0.5f}, {-b, b, 0.5f}, {-b, b, top}, {-b, -b, top}},
                            {{-b, b, 0.5f}, {b, b, 0.5f}, {b, b, top}, {-b, b, top}},
                            {{-b, -b, 0.5f}, {b, -b, 0.5f}, {b, -b, top}, {-b, -b, top}},
                            {{-b, -b, top}, {b, -b, top}, {b, b, top}, {-b, b, top}},
                            {{-b, -b, 0.5f}, {b, -b, 0.5f}, {b, b, 0.5f}, {-b, b, 0.5f}}};
  const Vec3 inward[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (int k = 0; k < 6; k++) m.surfaces.push_back(Bench_Quad(faces[k], inward[k]));
  const float x0 = -16, x1 = 16, y0 = -128, y1 = 128, z1 = 256;
  const Vec3 wall[5][4] = {{{x1, y0, 0}, {x1, y1, 0}, {x1, y1, z1}, {x1, y0, z1}},
                           {{x0, y0, 0}, {x0, y1, 0}, {x0, y1, z1}, {x0, y0, z1}},
                           {{x0, y1, 0}, {x1, y1, 0}, {x1, y1, z1}, {x0, y1, z1}},
                           {{x0, y0, 0}, {x1, y0, 0}, {x1, y0, z1}, {x0, y0, z1}},
                           {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}};
  const Vec3 outward[5] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  for (int k = 0; k < 5; k++) m.surfaces.push_back(Bench_Quad(wall[k], outward[k]));
  m.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return m;
}

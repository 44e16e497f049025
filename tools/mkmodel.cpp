// mkmodel.cpp: the vertex-animated model tool. Writes the box fixtures of
// tools/md3writer.h for the end-to-end tests and the benchmark:
//   mkmodel md3|mdc <out> [frames]
//   mkmodel md3quad <out> [material]
// The box has one tag "tag_weapon" (frame f at (8 f, 0, 4), frame 1 turned
// a quarter about z) and one surface "torso_2". The quad is one frame of a
// 64-unit square in the plane x = 0 facing +x (the plane a mirror model's
// surface stands in), within the box's bounds, without tags. Nothing is read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "md3writer.h"

int main(int argc, char **argv) {
  const bool quad = argc >= 3 && !strcmp(argv[1], "md3quad");
  if (argc < 3 || (strcmp(argv[1], "md3") && strcmp(argv[1], "mdc") && !quad)) {
    fprintf(stderr, "usage: mkmodel md3|mdc <out> [frames]\n       mkmodel md3quad <out> [material]\n");
    return 2;
  }
  md3w::Options o;
  if (quad) {
    o.quad = true;
    o.numFrames = 1;
    o.numVerts = 4;
    o.numTriangles = 2;
    o.half = 32;
    o.withTag = false;
    o.surfaceName = "mirror";
    if (argc > 3) o.shader = argv[3];
  } else if (argc > 3) {
    o.numFrames = atoi(argv[3]);
  }
  const std::string data = strcmp(argv[1], "mdc") ? md3w::Md3(o) : md3w::Mdc(o);
  const std::string path = argv[2];
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data.data(), 1, data.size(), f) != data.size()) {
    fprintf(stderr, "mkmodel: cannot write %s\n", path.c_str());
    return 1;
  }
  fclose(f);
  return 0;
}

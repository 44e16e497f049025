// bspgen.cpp: the map fixture generator. Reads a text description (one
// item per line) and writes a BSP file, or writes the canned fixtures and the
// whole malformed set into a directory. Owns nothing beyond one run.
//
//   bspgen [--version N] [--corrupt NAME] [--shuffle] [--models N] desc.txt out.bsp
//   bspgen --canned DIR   (the renderer's maps go to DIR/render; room.bsp
//                          holds the omni, projected and directional lights,
//                          external.bsp reads its lightmaps from DIR/render/external)
//
// Description lines ('#' starts a comment):
//   material NAME SURFACEFLAGS CONTENTFLAGS
//   brush MODEL MATERIAL minx miny minz maxx maxy maxz [slope nx ny nz dist]...
//   split x|y|z DIST                  (none: split at brush faces)
//   region minx miny minz maxx maxy maxz CLUSTER AREA
//   patch MODEL MATERIAL W H x y z ... (W x H points, row by row)
//   soup MODEL MATERIAL NVERTS x y z ... NINDEXES i ...
//   face|foliage MODEL MATERIAL NVERTS x y z ... NINDEXES i ...
//                                     (a face's plane from its first triangle)
//   flare MODEL MATERIAL ox oy oz r g b nx ny nz
//   lightmapnum N | fognum N          (of the surface above)
//   fog NAME BRUSH VISIBLESIDE        (BRUSH: a brush line's number from 0, -1 global)
//   lightmaps N | lightgrid
//   lightmapfill R G B                (every lightmap texel this colour)
//   gridfill AR AG AB DR DG DB LAT LON (every grid point this one)
//   colors R G B A ...                (per vertex, of the surface above)
//   texcoords S T ...                 (per vertex, of the surface above)
//   normals X Y Z ...                 (per vertex, of the surface above; default +z)
//   models N                          (inline models *1..*N)
//   entity TEXT...                    (appended to the entity text, one line each)
//   vis NUMCLUSTERS
//   visrow CLUSTER SEEN...
//   version N | shuffle | corrupt NAME | margin UNITS
#include "bspwriter.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

using namespace bspgen;

static bool WriteFile(const std::string &path, const Map &map) {
  std::vector<uint8_t> bytes = Write(map);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "bspgen: cannot write %s\n", path.c_str());
    return false;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return true;
}

static bool ReadVec(std::istringstream &in, Vec3 &v) { return (bool)(in >> v[0] >> v[1] >> v[2]); }

static bool ParseDescription(const char *path, Map &map) {
  std::ifstream file(path);
  if (!file) {
    fprintf(stderr, "bspgen: cannot read %s\n", path);
    return false;
  }
  map.materials.clear();
  std::string line, entityText;
  bool haveEntities = false;
  int lineNo = 0;
  while (std::getline(file, line)) {
    lineNo++;
    size_t hash = line.find('#');
    if (hash != std::string::npos && line.compare(0, 6, "entity") != 0) line.resize(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    bool ok = true;
    if (word == "material") {
      Material m;
      ok = (bool)(in >> m.name >> m.surfaceFlags >> m.contentFlags);
      map.materials.push_back(m);
    } else if (word == "brush") {
      Brush b;
      ok = (in >> b.model >> b.material) && ReadVec(in, b.mins) && ReadVec(in, b.maxs);
      std::string s;
      while (ok && in >> s) {
        std::array<float, 4> p;
        ok = s == "slope" && (bool)(in >> p[0] >> p[1] >> p[2] >> p[3]);
        b.slopes.push_back(p);
      }
      map.brushes.push_back(b);
    } else if (word == "split") {
      std::string axis;
      Split s{0, 0};
      ok = (bool)(in >> axis >> s.dist) && axis.size() == 1 && axis[0] >= 'x' && axis[0] <= 'z';
      s.axis = ok ? axis[0] - 'x' : 0;
      map.splits.push_back(s);
    } else if (word == "region") {
      Region r;
      ok = ReadVec(in, r.mins) && ReadVec(in, r.maxs) && (in >> r.cluster >> r.area);
      map.regions.push_back(r);
    } else if (word == "patch") {
      Surface s;
      s.type = MST_PATCH;
      ok = (bool)(in >> s.model >> s.material >> s.width >> s.height) && s.width > 0 && s.height > 0;
      for (int i = 0; ok && i < s.width * s.height; i++) {
        Vec3 v;
        ok = ReadVec(in, v);
        s.verts.push_back(v);
      }
      map.surfaces.push_back(s);
    } else if (word == "soup" || word == "face" || word == "foliage") {
      Surface s;
      s.type = word == "soup" ? MST_TRIANGLE_SOUP : word == "face" ? MST_PLANAR : MST_FOLIAGE;
      int nv = 0, ni = 0;
      ok = (bool)(in >> s.model >> s.material >> nv) && nv >= 0;
      for (int i = 0; ok && i < nv; i++) {
        Vec3 v;
        ok = ReadVec(in, v);
        s.verts.push_back(v);
      }
      ok = ok && (in >> ni) && ni >= 0;
      for (int i = 0; ok && i < ni; i++) {
        int x;
        ok = (bool)(in >> x);
        s.indexes.push_back(x);
      }
      if (ok && s.type == MST_PLANAR && s.indexes.size() >= 3) {
        const Vec3 *v[3];
        for (int k = 0; k < 3; k++) {
          const int i = s.indexes[k];
          ok = ok && i >= 0 && i < (int)s.verts.size();
          v[k] = ok ? &s.verts[i] : &s.verts[0];
        }
        if (ok) {
          Vec3 a, b, n;
          for (int k = 0; k < 3; k++) a[k] = (*v[1])[k] - (*v[0])[k], b[k] = (*v[2])[k] - (*v[0])[k];
          // the triangles wind clockwise seen from the front
          n = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0]};
          const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (int k = 0; k < 3; k++) s.lightmapVecs[2][k] = len > 0 ? n[k] / len : 0;
        }
      }
      map.surfaces.push_back(s);
    } else if (word == "flare") {
      Surface s;
      s.type = MST_FLARE;
      ok = (in >> s.model >> s.material) && ReadVec(in, s.lightmapOrigin) && ReadVec(in, s.lightmapVecs[0]) &&
           ReadVec(in, s.lightmapVecs[2]);
      map.surfaces.push_back(s);
    } else if (word == "lightmapnum" || word == "fognum") {
      int n = 0;
      ok = !map.surfaces.empty() && (bool)(in >> n);
      if (ok) (word == "fognum" ? map.surfaces.back().fogNum : map.surfaces.back().lightmapNum) = n;
    } else if (word == "fog") {
      Fog f;
      ok = (bool)(in >> f.name >> f.brush >> f.visibleSide);
      map.fogs.push_back(f);
    } else if (word == "lightmaps") {
      ok = (bool)(in >> map.numLightmaps) && map.numLightmaps >= 0 && map.numLightmaps <= 1024;
    } else if (word == "lightmapfill" || word == "gridfill") {
      const bool grid = word == "gridfill";
      uint8_t *out = grid ? map.gridPoint.data() : map.lightmapColor.data();
      for (int i = 0, v = 0; ok && i < (grid ? 8 : 3); i++) {
        ok = (bool)(in >> v) && v >= 0 && v <= 255;
        out[i] = (uint8_t)v;
      }
      (grid ? map.gridFill : map.lightmapFill) = ok;
    } else if (word == "colors") {
      ok = !map.surfaces.empty();
      std::vector<Rgba> colors;
      for (int v[4]; ok && in >> v[0];) {
        ok = (bool)(in >> v[1] >> v[2] >> v[3]);
        for (int k = 0; k < 4; k++) ok = ok && v[k] >= 0 && v[k] <= 255;
        colors.push_back(Rgba{(uint8_t)v[0], (uint8_t)v[1], (uint8_t)v[2], (uint8_t)v[3]});
      }
      if (ok) map.surfaces.back().colors = colors;
    } else if (word == "texcoords" || word == "normals") {
      ok = !map.surfaces.empty();
      Surface *surf = ok ? &map.surfaces.back() : nullptr;
      std::vector<float> values;
      for (float v; ok && in >> v;) values.push_back(v);
      const size_t per = word == "texcoords" ? 2 : 3;
      ok = ok && values.size() % per == 0 && values.size() / per <= surf->verts.size();
      if (ok) (per == 2 ? surf->st.clear() : surf->normals.clear());
      for (size_t i = 0; ok && i < values.size(); i += per) {
        if (per == 2) surf->st.push_back(Vec2{values[i], values[i + 1]});
        else surf->normals.push_back(Vec3{values[i], values[i + 1], values[i + 2]});
      }
    } else if (word == "lightgrid") {
      map.lightGrid = true;
    } else if (word == "models") {
      ok = (bool)(in >> map.numInlineModels);
    } else if (word == "entity") {
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      entityText += rest + "\n";
      haveEntities = true;
    } else if (word == "vis") {
      map.vis = true;
      ok = (bool)(in >> map.visClusters) && map.visClusters >= 0;
      map.visRows.assign(ok ? map.visClusters : 0, {});
    } else if (word == "visrow") {
      int r, c;
      ok = (bool)(in >> r) && r >= 0 && r < (int)map.visRows.size();
      while (ok && in >> c) map.visRows[r].push_back(c);
    } else if (word == "version") {
      ok = (bool)(in >> map.version);
    } else if (word == "shuffle") {
      map.shuffleLumps = true;
    } else if (word == "margin") {
      ok = (bool)(in >> map.margin);
    } else if (word == "corrupt") {
      std::string name;
      ok = (bool)(in >> name) && (map.corruption = CorruptionByName(name)) >= 0;
    } else {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "bspgen: %s:%d: cannot read \"%s\"\n", path, lineNo, line.c_str());
      return false;
    }
  }
  if (map.materials.empty()) map.materials.push_back(Material{});
  if (haveEntities) map.entities = entityText;
  return true;
}

// Every kind of data in one map, so each corruption has something to break.
static Map CorruptBase() {
  Map m = TwoRoomsMap();
  Map s = SurfacesMap(true);
  m.surfaces = s.surfaces;
  m.entities = s.entities;
  return m;
}

// The renderer's maps in dir, and the malformed ones of its own checks in
// dir/corrupt (each still readable by the collision loader unless the
// corruption is in a lump both read).
static int WriteRenderCanned(const std::string &dir) {
  if (system(("mkdir -p '" + dir + "/corrupt'").c_str()) != 0) return 1;
  Map v46 = RoomMap();
  v46.version = BSP_VERSION_OLD;
  Map novis = RoomMap();
  novis.vis = false;
  const struct {
    const char *name;
    Map map;
  } canned[] = {{"room.bsp", RoomMap()}, {"room_v46.bsp", v46}, {"room_novis.bsp", novis},
                {"fog.bsp", FogMap()},   {"stitch.bsp", StitchMap()}};
  for (const auto &c : canned)
    if (!WriteFile(dir + "/" + c.name, c.map)) return 1;
  // the external-lightmap map and its folder
  if (!WriteFile(dir + "/external.bsp", ExternalLightmapMap())) return 1;
  if (system(("mkdir -p '" + dir + "/external'").c_str()) != 0) return 1;
  for (const LightmapFile &lf : ExternalLightmapFiles()) {
    FILE *f = fopen((dir + "/external/" + lf.name).c_str(), "wb");
    if (!f || fwrite(lf.bytes.data(), 1, lf.bytes.size(), f) != lf.bytes.size()) {
      fprintf(stderr, "bspgen: cannot write %s/external/%s\n", dir.c_str(), lf.name.c_str());
      if (f) fclose(f);
      return 1;
    }
    fclose(f);
  }
  for (int k = C_RENDER_FIRST; k < C_COUNT; k++) {
    Map m = FogMap();
    m.corruption = k;
    if (!WriteFile(dir + "/corrupt/" + kCorruptionNames[k] + ".bsp", m)) return 1;
  }
  Map v45 = RoomMap();
  v45.version = 45;
  return WriteFile(dir + "/corrupt/version-45.bsp", v45) ? 0 : 1;
}

static int WriteCanned(const std::string &dir) {
  std::string cdir = dir + "/corrupt";
  if (system(("mkdir -p '" + cdir + "'").c_str()) != 0) return 1;
  Map v46 = TwoRoomsMap();
  v46.version = BSP_VERSION_OLD;
  Map shuffled = TwoRoomsMap();
  shuffled.shuffleLumps = true;
  const struct {
    const char *name;
    Map map;
  } canned[] = {
      {"floor.bsp", FloorMap()},       {"box.bsp", BoxMap()},          {"tworooms.bsp", TwoRoomsMap()},
      {"doorrooms.bsp", DoorRoomsMap()},
      {"novis.bsp", NoVisMap()},       {"cube1.bsp", CubeMap()},       {"v46.bsp", v46},
      {"v47.bsp", TwoRoomsMap()},      {"shuffled.bsp", shuffled},     {"soup.bsp", SurfacesMap(true)},
      {"soup_noflag.bsp", SurfacesMap(false)}, {"patch_flat.bsp", PatchFlatMap()}, {"patch_curve.bsp", PatchCurveMap()},
      {"patch_cyl.bsp", PatchCylMap()},   {"soup_quad.bsp", SoupMap(true)}, {"soup_quad_noflag.bsp", SoupMap(false)},
  };
  for (const auto &c : canned)
    if (!WriteFile(dir + "/" + c.name, c.map)) return 1;
  for (int k = 1; k < C_RENDER_FIRST; k++) {
    Map m = CorruptBase();
    m.corruption = k;
    if (!WriteFile(cdir + "/" + kCorruptionNames[k] + ".bsp", m)) return 1;
  }
  // an even patch with all its points: refused by the patch generator itself
  Map even;
  even.surfaces.push_back(PatchSurface(5, 4, [](int i, int j) { return Vec3{64.0f * i, 64.0f * j, 0}; }));
  if (!WriteFile(cdir + "/patch-5x4.bsp", even)) return 1;
  Map v45 = CorruptBase();
  v45.version = 45;
  if (!WriteFile(cdir + "/version-45.bsp", v45)) return 1;
  return WriteRenderCanned(dir + "/render");
}

static void Usage(void) {
  fprintf(stderr,
          "usage: bspgen [--version N] [--corrupt NAME] [--shuffle] [--models N] desc.txt out.bsp\n"
          "       bspgen --canned DIR\n"
          "corruptions:");
  for (int k = 1; k < C_COUNT; k++) fprintf(stderr, " %s", kCorruptionNames[k]);
  fprintf(stderr, "\n");
}

int main(int argc, char **argv) {
  Map map;
  int version = -1, corrupt = -1, pad = -1;
  bool shuffle = false;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--canned" && i + 1 < argc) return WriteCanned(argv[i + 1]);
    if (a == "--version" && i + 1 < argc) {
      version = atoi(argv[++i]);
    } else if (a == "--corrupt" && i + 1 < argc) {
      if ((corrupt = CorruptionByName(argv[++i])) < 0) {
        Usage();
        return 2;
      }
    } else if (a == "--models" && i + 1 < argc) {
      pad = atoi(argv[++i]);
    } else if (a == "--shuffle") {
      shuffle = true;
    } else if (a[0] == '-') {
      Usage();
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    Usage();
    return 2;
  }
  if (!ParseDescription(files[0], map)) return 1;
  if (version >= 0) map.version = version;
  if (corrupt >= 0) map.corruption = corrupt;
  if (shuffle) map.shuffleLumps = true;
  // --models N asks for N models in all: pad the inline ones with empty models
  if (pad >= 0) map.padModels = std::max(0, pad - 1 - map.numInlineModels);
  return WriteFile(files[1], map) ? 0 : 1;
}

// md3writer.h: vertex-animated model files for fixtures: the MD3 layout
// (plain 16-bit positions per frame) and the MDC layout (base frames with
// byte deltas, compressed tags), shared by the renderer's unit tests, the
// fuzz seeds, the renderer host checks and the benchmark. The default model
// is a box of two frames with one tag and one surface; named defect
// switches make the malformed variants the loaders must refuse. Header-only
// host code; never uses the renderer's own records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace md3w {

constexpr int MD3_VERSION = 15;
constexpr int MDC_VERSION = 2;
constexpr int HEADER_MD3 = 108, HEADER_MDC = 112, SURFACE_MD3 = 108, SURFACE_MDC = 124;
constexpr int FRAME_BYTES = 56, TAG_MD3 = 112, TAG_MDC = 12, SHADER_BYTES = 68, NAME_BYTES = 64;

inline void Put16(std::string &o, uint32_t v) {
  o.push_back((char)(v & 0xff));
  o.push_back((char)((v >> 8) & 0xff));
}
inline void Put32(std::string &o, uint32_t v) {
  Put16(o, v & 0xffff);
  Put16(o, v >> 16);
}
inline void PutF(std::string &o, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  Put32(o, v);
}
inline void PutName(std::string &o, const std::string &s, int size = NAME_BYTES) {
  std::string n = s.substr(0, size);
  n.resize(size, '\0');
  o += n;
}
inline void Set32(std::string &o, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) o[at + i] = (char)((v >> (8 * i)) & 0xff);
}

struct Tag {
  std::string name;
  float origin[3];
  float axis[3][3];
};

// What the writer makes; every field has the default box's value.
struct Options {
  int version = -1;     // -1: the format's own
  int numFrames = 2;    // header frames
  int surfaceFrames = -1;  // MD3: frames of vertex data in the surface (-1: numFrames)
  std::string surfaceName = "torso_2";
  std::string shader = "models/box";
  float half = 16;      // the box's half size in frame 0; frame f adds 8 * f
  int numSurfaces = 1;
  int numVerts = 8;     // 8: the box; otherwise a strip of triangles on a line
  int numTriangles = 12;
  bool withTag = true;  // "tag_weapon": frame f at (8 f, 0, 4), frame 1 turned a quarter about z
  bool quad = false;    // with numVerts 4 and numTriangles 2: a square in the plane x = 0 facing +x
  // defects
  bool triangleIndexPastVerts = false;  // triangle 0's last index = numVerts
  bool framesPastEnd = false;           // ofsFrames points past the file
  bool surfacePastEnd = false;          // the surface's position block runs past the file
  bool negativeTags = false;            // numTags -1
  bool negativeVerts = false;           // the surface's numVerts -1
  // MDC only
  int offsetBytes[3] = {0, 127, 255};   // frame 1's compressed offsets of every vertex (x, y, z)
  bool compressedNone = false;          // frame 1's compressed-frame entry -1: the base frame unchanged
  bool frameTableOutOfRange = false;    // frame 1's base-frame entry = numBaseFrames
  short tagAngles[3] = {0, 8175, 0};    // frame 1's tag angles (pitch, yaw, roll)
};

inline std::vector<std::string> TagNames(const Options &o) {
  return o.withTag ? std::vector<std::string>{"tag_weapon"} : std::vector<std::string>{};
}

inline Tag TagOf(int frame) {
  Tag t{"tag_weapon", {8.0f * frame, 0, 4}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (frame == 1) {
    const float a[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    memcpy(t.axis, a, sizeof(a));
  }
  return t;
}

// Vertex v of frame f, in units (the file stores 64 times it).
inline void Corner(const Options &o, int frame, int v, float out[3]) {
  const float h = o.half + 8.0f * frame;
  if (o.quad) {
    out[0] = 0;
    out[1] = (v & 1) ? h : -h;
    out[2] = (v & 2) ? h : -h;
  } else if (o.numVerts == 8) {
    out[0] = (v & 1) ? h : -h;
    out[1] = (v & 2) ? h : -h;
    out[2] = (v & 4) ? h : -h;
  } else {
    out[0] = (float)(v % 100) - 50;
    out[1] = (float)((v / 100) % 100) - 50;
    out[2] = (float)frame;
  }
}

inline std::vector<int> Triangles(const Options &o) {
  // clockwise seen from outside, the winding the renderer's normals assume
  static const int box[12][3] = {{0, 1, 2}, {1, 3, 2}, {4, 6, 5}, {5, 6, 7}, {0, 4, 1}, {1, 4, 5},
                                 {2, 3, 6}, {3, 7, 6}, {0, 2, 4}, {2, 6, 4}, {1, 5, 3}, {3, 5, 7}};
  // the square's two triangles, wound like the box's faces so that they face +x
  static const int square[2][3] = {{0, 2, 1}, {1, 2, 3}};
  std::vector<int> t;
  for (int i = 0; i < o.numTriangles; i++) {
    if (o.quad && o.numVerts == 4 && i < 2) {
      t.insert(t.end(), square[i], square[i] + 3);
      continue;
    }
    for (int k = 0; k < 3; k++) {
      if (o.numVerts == 8 && o.numTriangles <= 12)
        t.push_back(box[i][k]);
      else
        t.push_back(o.numVerts > 0 ? (i + k) % o.numVerts : 0);
    }
  }
  if (o.triangleIndexPastVerts && !t.empty()) t[2] = o.numVerts;
  return t;
}

inline void PutFrame(std::string &f, const Options &o, int frame) {
  const float h = o.half + 8.0f * frame;
  for (int k = 0; k < 3; k++) PutF(f, -h);
  for (int k = 0; k < 3; k++) PutF(f, h);
  for (int k = 0; k < 3; k++) PutF(f, 0);
  PutF(f, h * 1.7320508f);
  PutName(f, "frame" + std::to_string(frame), 16);
}

inline void PutSurfaceCommon(std::string &s, const Options &o, int headerBytes, std::vector<int> &offsets) {
  // triangles, one material record, texture coordinates; offsets: tri, shader, st
  offsets.push_back(headerBytes);
  for (int i : Triangles(o)) Put32(s, (uint32_t)i);
  offsets.push_back(headerBytes + (int)s.size());
  PutName(s, o.shader);
  Put32(s, 0);
  offsets.push_back(headerBytes + (int)s.size());
  for (int v = 0; v < o.numVerts; v++) {
    PutF(s, (float)(v & 1));
    PutF(s, (float)((v >> 1) & 1));
  }
}

inline std::string Md3Surface(const Options &o, int index) {
  const int frames = o.surfaceFrames >= 0 ? o.surfaceFrames : o.numFrames;
  std::string body;
  std::vector<int> ofs;
  PutSurfaceCommon(body, o, SURFACE_MD3, ofs);
  const int ofsXyz = SURFACE_MD3 + (int)body.size();
  for (int f = 0; f < frames; f++) {
    for (int v = 0; v < o.numVerts; v++) {
      float p[3];
      Corner(o, f, v, p);
      for (int k = 0; k < 3; k++) Put16(body, (uint32_t)(int16_t)(p[k] * 64));
      Put16(body, 0);
    }
  }
  std::string s;
  PutName(s, "IDP3", 4);
  PutName(s, index == 0 ? o.surfaceName : o.surfaceName + "x" + std::to_string(index));
  Put32(s, 0);
  Put32(s, (uint32_t)frames);
  Put32(s, 1);
  Put32(s, (uint32_t)(o.negativeVerts ? -1 : o.numVerts));
  Put32(s, (uint32_t)o.numTriangles);
  Put32(s, (uint32_t)ofs[0]);
  Put32(s, (uint32_t)ofs[1]);
  Put32(s, (uint32_t)ofs[2]);
  Put32(s, (uint32_t)ofsXyz);
  Put32(s, (uint32_t)(SURFACE_MD3 + body.size()));
  return s + body;
}

// An MD3 file.
inline std::string Md3(const Options &o = Options()) {
  const std::vector<std::string> tags = TagNames(o);
  std::string frames, tagBlock, surfaces;
  for (int f = 0; f < o.numFrames; f++) PutFrame(frames, o, f);
  for (int f = 0; f < o.numFrames; f++) {
    for (size_t t = 0; t < tags.size(); t++) {
      const Tag tag = TagOf(f);
      PutName(tagBlock, tags[t]);
      for (float v : tag.origin) PutF(tagBlock, v);
      for (auto &row : tag.axis)
        for (float v : row) PutF(tagBlock, v);
    }
  }
  for (int s = 0; s < o.numSurfaces; s++) surfaces += Md3Surface(o, s);
  const int ofsFrames = HEADER_MD3, ofsTags = ofsFrames + (int)frames.size(),
            ofsSurfaces = ofsTags + (int)tagBlock.size();
  const int ofsEnd = ofsSurfaces + (int)surfaces.size();
  std::string h;
  PutName(h, "IDP3", 4);
  Put32(h, (uint32_t)(o.version >= 0 ? o.version : MD3_VERSION));
  PutName(h, "box");
  Put32(h, 0);
  Put32(h, (uint32_t)o.numFrames);
  Put32(h, (uint32_t)(o.negativeTags ? -1 : (int)tags.size()));
  Put32(h, (uint32_t)o.numSurfaces);
  Put32(h, 0);
  Put32(h, (uint32_t)(o.framesPastEnd ? ofsEnd + 4 : ofsFrames));
  Put32(h, (uint32_t)ofsTags);
  Put32(h, (uint32_t)ofsSurfaces);
  Put32(h, (uint32_t)ofsEnd);
  std::string file = h + frames + tagBlock + surfaces;
  if (o.surfacePastEnd && o.numSurfaces > 0) Set32(file, ofsSurfaces + 100, (uint32_t)(file.size() - ofsSurfaces));
  return file;
}

// ---- MDC: frame 0 is base frame 0; frame 1 is base frame 0 plus
// compressed frame 0 (or nothing with compressedNone); later frames take
// base frame f of their own.

inline std::string MdcSurface(const Options &o) {
  const int numBase = o.numFrames > 1 ? o.numFrames - 1 : o.numFrames, numComp = o.numFrames > 1 ? 1 : 0;
  std::string body;
  std::vector<int> ofs;
  PutSurfaceCommon(body, o, SURFACE_MDC, ofs);
  const int ofsXyz = SURFACE_MDC + (int)body.size();
  for (int b = 0; b < numBase; b++) {
    const int frame = b == 0 ? 0 : b + 1;
    for (int v = 0; v < o.numVerts; v++) {
      float p[3];
      Corner(o, frame, v, p);
      for (int k = 0; k < 3; k++) Put16(body, (uint32_t)(int16_t)(p[k] * 64));
      Put16(body, 0);
    }
  }
  const int ofsComp = SURFACE_MDC + (int)body.size();
  for (int c = 0; c < numComp; c++)
    for (int v = 0; v < o.numVerts; v++)
      Put32(body, (uint32_t)o.offsetBytes[0] | ((uint32_t)o.offsetBytes[1] << 8) | ((uint32_t)o.offsetBytes[2] << 16));
  const int ofsBaseTable = SURFACE_MDC + (int)body.size();
  for (int f = 0; f < o.numFrames; f++) {
    int base = f == 0 ? 0 : (f == 1 ? 0 : f - 1);
    if (f == 1 && o.frameTableOutOfRange) base = numBase;
    Put16(body, (uint32_t)(int16_t)base);
  }
  const int ofsCompTable = SURFACE_MDC + (int)body.size();
  for (int f = 0; f < o.numFrames; f++) Put16(body, (uint32_t)(int16_t)(f == 1 && !o.compressedNone ? 0 : -1));
  while (body.size() % 4) body.push_back(0);
  std::string s;
  PutName(s, "IDPC", 4);
  PutName(s, o.surfaceName);
  Put32(s, 0);
  Put32(s, (uint32_t)numComp);
  Put32(s, (uint32_t)numBase);
  Put32(s, 1);
  Put32(s, (uint32_t)(o.negativeVerts ? -1 : o.numVerts));
  Put32(s, (uint32_t)o.numTriangles);
  Put32(s, (uint32_t)ofs[0]);
  Put32(s, (uint32_t)ofs[1]);
  Put32(s, (uint32_t)ofs[2]);
  Put32(s, (uint32_t)ofsXyz);
  Put32(s, (uint32_t)ofsComp);
  Put32(s, (uint32_t)ofsBaseTable);
  Put32(s, (uint32_t)ofsCompTable);
  Put32(s, (uint32_t)(SURFACE_MDC + body.size()));
  return s + body;
}

// An MDC file: the same box, its frame 1 coded as offsets from frame 0.
inline std::string Mdc(const Options &o = Options()) {
  const std::vector<std::string> tags = TagNames(o);
  std::string frames, names, tagBlock, surfaces;
  for (int f = 0; f < o.numFrames; f++) PutFrame(frames, o, f);
  for (const auto &n : tags) PutName(names, n);
  for (int f = 0; f < o.numFrames; f++) {
    for (size_t t = 0; t < tags.size(); t++) {
      const Tag tag = TagOf(f);
      for (float v : tag.origin) Put16(tagBlock, (uint32_t)(int16_t)(v * 64));
      for (int k = 0; k < 3; k++) Put16(tagBlock, (uint32_t)(f == 1 ? o.tagAngles[k] : 0));
    }
  }
  for (int s = 0; s < o.numSurfaces; s++) surfaces += MdcSurface(o);
  const int ofsFrames = HEADER_MDC, ofsNames = ofsFrames + (int)frames.size(),
            ofsTags = ofsNames + (int)names.size(), ofsSurfaces = ofsTags + (int)tagBlock.size();
  const int ofsEnd = ofsSurfaces + (int)surfaces.size();
  std::string h;
  PutName(h, "IDPC", 4);
  Put32(h, (uint32_t)(o.version >= 0 ? o.version : MDC_VERSION));
  PutName(h, "box");
  Put32(h, 0);
  Put32(h, (uint32_t)o.numFrames);
  Put32(h, (uint32_t)(o.negativeTags ? -1 : (int)tags.size()));
  Put32(h, (uint32_t)o.numSurfaces);
  Put32(h, 0);
  Put32(h, (uint32_t)(o.framesPastEnd ? ofsEnd + 4 : ofsFrames));
  Put32(h, (uint32_t)ofsNames);
  Put32(h, (uint32_t)ofsTags);
  Put32(h, (uint32_t)ofsSurfaces);
  Put32(h, (uint32_t)ofsEnd);
  std::string file = h + frames + names + tagBlock + surfaces;
  if (o.surfacePastEnd && o.numSurfaces > 0) Set32(file, ofsSurfaces + 108, (uint32_t)(file.size() - ofsSurfaces));
  return file;
}

}  // namespace md3w

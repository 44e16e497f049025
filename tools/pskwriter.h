// pskwriter.h: PSK skeletal meshes and PSA skeletal animations (the
// chunked binary files) for fixtures: a canonical mesh of two materials on
// three bones, a canonical animation with the sequences "walk" (10 frames
// at 29.97 frames per second) and "run", and named defect switches for the
// malformed variants the loaders must refuse. Shared by the renderer's
// unit tests and the fuzz seeds. Header-only, host code; writes bytes only.
#pragma once

#include <string>
#include <vector>

#include "mdxwriter.h"  // skelw::Put16, Put32, PutF, PutName

namespace skelw {

inline void PutChunk(std::string &o, const std::string &ident, int dataSize, int numData) {
  PutName(o, ident, 20);
  Put32(o, 0);
  Put32(o, (uint32_t)dataSize);
  Put32(o, (uint32_t)numData);
}

struct AxBone {
  std::string name;
  int parent = 0;
  float quat[4] = {0, 0, 0, 1};
  float pos[3] = {0, 0, 0};
};

inline void PutAxBone(std::string &o, const AxBone &b) {
  PutName(o, b.name, 64);
  Put32(o, 0);
  Put32(o, 0);
  Put32(o, (uint32_t)b.parent);
  for (float v : b.quat) PutF(o, v);
  for (float v : b.pos) PutF(o, v);
  for (int i = 0; i < 4; i++) PutF(o, 1.0f);
}

// ---- PSK

struct PskVertex {
  int point = 0;
  float st[2] = {0, 0};
  int material = 0;
};

struct PskTriangle {
  int v[3] = {0, 1, 2};
  int material = 0;
};

struct PskWeight {
  float weight = 1;
  int point = 0;
  int bone = 0;
};

struct Psk {
  std::vector<std::vector<float>> points;
  std::vector<PskVertex> vertexes;
  std::vector<PskTriangle> triangles;
  std::vector<std::string> materials;
  std::vector<AxBone> bones;
  std::vector<PskWeight> weights;
};

enum class PskDefect {
  None,
  FirstChunkNotHead,   // the mesh starts with the points
  WrongOrder,          // vertexes before points
  WrongDataSize,       // points of 16 bytes
  PointIndexOut,       // a vertex on point numPoints
  VertexIndexOut,      // a triangle corner numVertexes
  VertexMaterialOut,
  TriangleMaterialOut,
  WeightBoneOut,       // a weight on bone numBones
  Bones0,
  Bones129,
  FiveWeights,         // point 0 with five weights
  BadParent,           // the last bone's parent equals the bone count
  ParentBelowRoot,     // a parent of -2
  NumDataNegative,     // the triangle chunk claims -1 records
  NumDataHuge,         // the weight chunk claims 0x10000000 records
};

// Three bones in a chain; a quad per material: the first material's quad
// on the root, the second's on the other two bones. Triangles are written
// with the second material first, so that sorting shows.
inline Psk CanonicalPsk() {
  Psk m;
  m.bones = {{"root", 0, {0, 0, 0, 1}, {0, 0, 0}}, {"spine", 0, {0, 0, 0, 1}, {0, 0, 8}},
             {"head", 1, {0, 0, 0, 1}, {0, 0, 4}}};
  for (int q = 0; q < 2; q++)
    for (int k = 0; k < 4; k++) {
      m.points.push_back({(float)(k & 1) * 4, (float)q * 10, (float)(k >> 1) * 4});
      PskVertex v;
      v.point = q * 4 + k;
      v.st[0] = (float)(k & 1);
      v.st[1] = (float)(k >> 1);
      v.material = q;
      m.vertexes.push_back(v);
    }
  for (int q = 1; q >= 0; q--) {
    const int b = q * 4;
    m.triangles.push_back({{b, b + 1, b + 3}, q});
    m.triangles.push_back({{b, b + 3, b + 2}, q});
  }
  m.materials = {"models/psk/first", "models/psk/second"};
  for (int p = 0; p < 4; p++) m.weights.push_back({1.0f, p, 0});
  for (int p = 4; p < 8; p++) {
    m.weights.push_back({0.5f, p, 1});
    m.weights.push_back({0.5f, p, 2});
  }
  return m;
}

inline std::string WritePsk(const Psk &m, PskDefect d = PskDefect::None) {
  std::string head, points, vertexes, faces, materials, bones, weights;
  PutChunk(head, "ACTRHEAD", 0, 0);
  PutChunk(points, "PNTS0000", d == PskDefect::WrongDataSize ? 16 : 12, (int)m.points.size());
  for (const auto &p : m.points) {
    for (int k = 0; k < 3; k++) PutF(points, k < (int)p.size() ? p[k] : 0.0f);
    if (d == PskDefect::WrongDataSize) PutF(points, 0);
  }
  PutChunk(vertexes, "VTXW0000", 16, (int)m.vertexes.size());
  for (size_t i = 0; i < m.vertexes.size(); i++) {
    const PskVertex &v = m.vertexes[i];
    int point = v.point, material = v.material;
    if (i == 0 && d == PskDefect::PointIndexOut) point = (int)m.points.size();
    if (i == 0 && d == PskDefect::VertexMaterialOut) material = (int)m.materials.size();
    Put16(vertexes, (uint32_t)point);
    Put16(vertexes, 0);
    PutF(vertexes, v.st[0]);
    PutF(vertexes, v.st[1]);
    vertexes.push_back((char)material);
    vertexes.push_back(0);
    Put16(vertexes, 0);
  }
  PutChunk(faces, "FACE0000", 12, d == PskDefect::NumDataNegative ? -1 : (int)m.triangles.size());
  for (size_t i = 0; i < m.triangles.size(); i++) {
    const PskTriangle &t = m.triangles[i];
    for (int k = 0; k < 3; k++)
      Put16(faces, (uint32_t)(i == 0 && k == 2 && d == PskDefect::VertexIndexOut ? (int)m.vertexes.size() : t.v[k]));
    faces.push_back((char)(i == 0 && d == PskDefect::TriangleMaterialOut ? (int)m.materials.size() : t.material));
    faces.push_back(0);
    Put32(faces, 0);
  }
  PutChunk(materials, "MATT0000", 88, (int)m.materials.size());
  for (const std::string &name : m.materials) {
    PutName(materials, name, 64);
    for (int k = 0; k < 6; k++) Put32(materials, 0);
  }
  std::vector<AxBone> boneList = m.bones;
  if (d == PskDefect::Bones0) boneList.clear();
  if (d == PskDefect::Bones129)
    while (boneList.size() < 129) boneList.push_back({"extra" + std::to_string(boneList.size()), 0});
  if (d == PskDefect::BadParent) boneList.back().parent = (int)boneList.size();
  if (d == PskDefect::ParentBelowRoot) boneList.back().parent = -2;
  PutChunk(bones, "REFSKELT", 120, (int)boneList.size());
  for (const AxBone &b : boneList) PutAxBone(bones, b);
  std::vector<PskWeight> weightList = m.weights;
  if (d == PskDefect::WeightBoneOut) weightList[0].bone = (int)m.bones.size();
  if (d == PskDefect::FiveWeights)
    for (int k = 0; k < 4; k++) weightList.push_back({0.1f, 0, 0});
  PutChunk(weights, "RAWWEIGHTS", 12, d == PskDefect::NumDataHuge ? 0x10000000 : (int)weightList.size());
  for (const PskWeight &w : weightList) {
    PutF(weights, w.weight);
    Put32(weights, (uint32_t)w.point);
    Put32(weights, (uint32_t)w.bone);
  }
  if (d == PskDefect::FirstChunkNotHead) return points + vertexes + faces + materials + bones + weights;
  if (d == PskDefect::WrongOrder) return head + vertexes + points + faces + materials + bones + weights;
  return head + points + vertexes + faces + materials + bones + weights;
}

// ---- PSA

struct PsaSequence {
  std::string name;
  float frameRate = 24;
  int numFrames = 1;
};

struct Psa {
  std::vector<AxBone> bones;
  std::vector<PsaSequence> sequences;
};

enum class PsaDefect {
  None,
  FirstChunkNotHead,
  InfoBonesDiffer,  // the first sequence's numBones is one more than the bone count
  FewerKeys,        // one key less than the sequences need
  NoRawFrames,      // the last sequence has numRawFrames 0
  Bones0,
  Bones129,
  BadParent,        // the last bone's parent equals the bone count
  WrongKeySize,     // keys of 28 bytes
};

// Two bones; "walk" of 10 frames at 29.97 frames per second and "run" of 4
// at 20. Key k of a sequence: bone k % 2 of frame k / 2, its position x =
// the frame number, y = the bone, z = the sequence.
inline Psa CanonicalPsa() {
  Psa a;
  a.bones = {{"root", 0, {0, 0, 0, 1}, {0, 0, 0}}, {"spine", 0, {0, 0, 0, 1}, {0, 0, 8}}};
  a.sequences = {{"walk", 29.97f, 10}, {"run", 20.0f, 4}};
  return a;
}

inline std::string WritePsa(const Psa &a, PsaDefect d = PsaDefect::None) {
  std::string o;
  if (d != PsaDefect::FirstChunkNotHead) PutChunk(o, "ANIMHEAD", 0, 0);
  std::vector<AxBone> boneList = a.bones;
  if (d == PsaDefect::Bones0) boneList.clear();
  if (d == PsaDefect::Bones129)
    while (boneList.size() < 129) boneList.push_back({"extra" + std::to_string(boneList.size()), 0});
  if (d == PsaDefect::BadParent) boneList.back().parent = (int)boneList.size();
  PutChunk(o, "BONENAMES", 120, (int)boneList.size());
  for (const AxBone &b : boneList) PutAxBone(o, b);
  const int numBones = (int)boneList.size();
  PutChunk(o, "ANIMINFO", 168, (int)a.sequences.size());
  int totalKeys = 0, first = 0;
  for (size_t i = 0; i < a.sequences.size(); i++) {
    const PsaSequence &s = a.sequences[i];
    const int frames = i + 1 == a.sequences.size() && d == PsaDefect::NoRawFrames ? 0 : s.numFrames;
    PutName(o, s.name, 64);
    PutName(o, "group", 64);
    Put32(o, (uint32_t)(i == 0 && d == PsaDefect::InfoBonesDiffer ? numBones + 1 : numBones));
    for (int k = 0; k < 3; k++) Put32(o, 0);
    PutF(o, 0);
    PutF(o, (float)frames);
    PutF(o, s.frameRate);
    Put32(o, 0);
    Put32(o, (uint32_t)first);
    Put32(o, (uint32_t)frames);
    first += frames;
    totalKeys += frames * numBones;
  }
  const int keySize = d == PsaDefect::WrongKeySize ? 28 : 32;
  const int keys = d == PsaDefect::FewerKeys ? totalKeys - 1 : totalKeys;
  PutChunk(o, "ANIMKEYS", keySize, keys);
  int written = 0;
  for (size_t i = 0; i < a.sequences.size() && written < keys; i++) {
    const int frames = i + 1 == a.sequences.size() && d == PsaDefect::NoRawFrames ? 0 : a.sequences[i].numFrames;
    for (int k = 0; k < frames * numBones && written < keys; k++, written++) {
      PutF(o, (float)(k / numBones));
      PutF(o, (float)(k % numBones));
      PutF(o, (float)i);
      for (float v : {0.0f, 0.0f, 0.0f, 1.0f}) PutF(o, v);
      if (keySize == 32) PutF(o, 0);
    }
  }
  return o;
}

}  // namespace skelw

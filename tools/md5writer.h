// md5writer.h: MD5 mesh and MD5 animation text files for fixtures: a
// canonical two-joint mesh and a ten-frame animation of it, mesh and
// animation records a test can grow (big surfaces, many bones), and named
// defect switches for the malformed variants the loaders must refuse.
// Shared by the renderer's unit tests, the fuzz seeds and the refhost
// fixtures. Header-only, host code; writes text only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace skelw {

struct Md5Joint {
  std::string name;
  int parent = -1;
  float origin[3] = {0, 0, 0};
  float q[3] = {0, 0, 0};  // x, y, z; w follows from them
};

struct Md5Vert {
  float s = 0, t = 0;
  int firstWeight = 0, numWeights = 1;
};

struct Md5Weight {
  int bone = 0;
  float weight = 1;
  float offset[3] = {0, 0, 0};
};

struct Md5Mesh {
  std::string shader = "models/md5/skin";
  std::vector<Md5Vert> verts;
  std::vector<int> tris;  // three vertex numbers each
  std::vector<Md5Weight> weights;
};

struct Md5Model {
  std::vector<Md5Joint> joints;
  std::vector<Md5Mesh> meshes;
};

enum class Md5Defect {
  None,
  Version9,
  NumJoints0,
  NumJoints129,
  ParentIsNumJoints,  // the last joint's parent equals the joint count
  ParentMinus2,
  FiveWeights,        // vertex 0 claims 5 weights
  TriIndexIsNumVerts,
  WeightRangePastCount,  // the last vertex's weights run one past the weight count
  WeightBoneIsNumJoints,
  NoMeshes,
  MissingBrace,       // the joints block is not closed
};

inline std::string F(float v) {
  char b[32];
  snprintf(b, sizeof(b), "%g", v);
  return b;
}

// Two joints (a root and its child 8 units up) and one quad of two
// triangles, each vertex on one joint.
inline Md5Model CanonicalMd5() {
  Md5Model m;
  Md5Joint root;
  root.name = "origin";
  Md5Joint child;
  child.name = "body";
  child.parent = 0;
  child.origin[2] = 8;
  m.joints = {root, child};
  Md5Mesh mesh;
  const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const float pos[4][3] = {{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
  for (int i = 0; i < 4; i++) {
    Md5Vert v;
    v.s = st[i][0];
    v.t = st[i][1];
    v.firstWeight = i;
    v.numWeights = 1;
    mesh.verts.push_back(v);
    Md5Weight w;
    w.bone = i < 2 ? 0 : 1;
    for (int k = 0; k < 3; k++) w.offset[k] = pos[i][k] - (w.bone == 1 && k == 2 ? 8.0f : 0.0f);
    mesh.weights.push_back(w);
  }
  mesh.tris = {0, 1, 2, 0, 2, 3};
  m.meshes.push_back(mesh);
  return m;
}

inline std::string WriteMd5Mesh(const Md5Model &m, Md5Defect d = Md5Defect::None) {
  std::string o;
  o += "MD5Version " + std::string(d == Md5Defect::Version9 ? "9" : "10") + "\n";
  o += "commandline \"made by the fixture writer\"\n\n";
  int numJoints = (int)m.joints.size();
  if (d == Md5Defect::NumJoints0) numJoints = 0;
  if (d == Md5Defect::NumJoints129) numJoints = 129;
  o += "numJoints " + std::to_string(numJoints) + "\n";
  o += "numMeshes " + std::to_string(d == Md5Defect::NoMeshes ? 0 : (int)m.meshes.size()) + "\n\njoints {\n";
  for (size_t i = 0; i < m.joints.size(); i++) {
    const Md5Joint &j = m.joints[i];
    int parent = j.parent;
    if (i + 1 == m.joints.size() && d == Md5Defect::ParentIsNumJoints) parent = (int)m.joints.size();
    if (i + 1 == m.joints.size() && d == Md5Defect::ParentMinus2) parent = -2;
    o += "\t\"" + j.name + "\"\t" + std::to_string(parent) + " ( " + F(j.origin[0]) + " " + F(j.origin[1]) + " " +
         F(j.origin[2]) + " ) ( " + F(j.q[0]) + " " + F(j.q[1]) + " " + F(j.q[2]) + " )\n";
  }
  if (d != Md5Defect::MissingBrace) o += "}\n";
  for (const Md5Mesh &mesh : m.meshes) {
    o += "\nmesh {\n\tshader \"" + mesh.shader + "\"\n\n\tnumVerts " + std::to_string(mesh.verts.size()) + "\n";
    for (size_t i = 0; i < mesh.verts.size(); i++) {
      const Md5Vert &v = mesh.verts[i];
      int numWeights = v.numWeights;
      if (i == 0 && d == Md5Defect::FiveWeights) numWeights = 5;
      if (i + 1 == mesh.verts.size() && d == Md5Defect::WeightRangePastCount)
        numWeights = (int)mesh.weights.size() - v.firstWeight + 1;
      o += "\tvert " + std::to_string(i) + " ( " + F(v.s) + " " + F(v.t) + " ) " + std::to_string(v.firstWeight) +
           " " + std::to_string(numWeights) + "\n";
    }
    const size_t numTris = mesh.tris.size() / 3;
    o += "\n\tnumTris " + std::to_string(numTris) + "\n";
    for (size_t i = 0; i < numTris; i++) {
      int c = mesh.tris[i * 3 + 2];
      if (i == 0 && d == Md5Defect::TriIndexIsNumVerts) c = (int)mesh.verts.size();
      o += "\ttri " + std::to_string(i) + " " + std::to_string(mesh.tris[i * 3]) + " " +
           std::to_string(mesh.tris[i * 3 + 1]) + " " + std::to_string(c) + "\n";
    }
    o += "\n\tnumWeights " + std::to_string(mesh.weights.size()) + "\n";
    for (size_t i = 0; i < mesh.weights.size(); i++) {
      const Md5Weight &w = mesh.weights[i];
      int bone = w.bone;
      if (i == 0 && d == Md5Defect::WeightBoneIsNumJoints) bone = (int)m.joints.size();
      o += "\tweight " + std::to_string(i) + " " + std::to_string(bone) + " " + F(w.weight) + " ( " +
           F(w.offset[0]) + " " + F(w.offset[1]) + " " + F(w.offset[2]) + " )\n";
    }
    o += "}\n";
  }
  return o;
}

// ---- animations

struct Md5Channel {
  std::string name;
  int parent = -1;
  int bits = 0;  // 1, 2, 4: origin x, y, z; 8, 16, 32: rotation x, y, z
  int offset = 0;
  float baseOrigin[3] = {0, 0, 0};
  float baseQ[3] = {0, 0, 0};
};

struct Md5Anim {
  int frameRate = 24;
  std::vector<Md5Channel> channels;
  std::vector<std::vector<float>> frames;  // numAnimatedComponents values each
  std::vector<std::vector<float>> bounds;  // six values per frame: minimum, maximum
  int numAnimatedComponents = 0;
};

enum class Md5AnimDefect {
  None,
  Version9,
  NoFrames,           // numFrames 0 and no frame blocks
  Channels200,        // the header claims 200 joints
  ComponentsPastEnd,  // the last channel's offset runs past numAnimatedComponents
  WrongFrameNumber,   // the second frame block is numbered 5
  ParentIsNumJoints,
  NotAFrame,          // the first frame block begins with another keyword
};

// Ten frames of the canonical skeleton at 24 frames per second: the root
// moves along x (3 components), the body turns about z (3 components).
inline Md5Anim CanonicalMd5Anim(int numFrames = 10) {
  Md5Anim a;
  Md5Channel root;
  root.name = "origin";
  root.bits = 1 | 2 | 4;
  root.offset = 0;
  Md5Channel body;
  body.name = "body";
  body.parent = 0;
  body.bits = 8 | 16 | 32;
  body.offset = 3;
  body.baseOrigin[2] = 8;
  a.channels = {root, body};
  a.numAnimatedComponents = 6;
  for (int f = 0; f < numFrames; f++) {
    a.frames.push_back({(float)f, 0, 0, 0, 0, 0.05f * f});
    a.bounds.push_back({-4.0f + f, -4, 0, 4.0f + f, 4, 8});
  }
  return a;
}

inline std::string WriteMd5Anim(const Md5Anim &a, Md5AnimDefect d = Md5AnimDefect::None) {
  std::string o;
  o += "MD5Version " + std::string(d == Md5AnimDefect::Version9 ? "9" : "10") + "\n";
  o += "commandline \"made by the fixture writer\"\n\n";
  const bool noFrames = d == Md5AnimDefect::NoFrames;
  o += "numFrames " + std::to_string(noFrames ? 0 : (int)a.frames.size()) + "\n";
  o += "numJoints " + std::to_string(d == Md5AnimDefect::Channels200 ? 200 : (int)a.channels.size()) + "\n";
  o += "frameRate " + std::to_string(a.frameRate) + "\n";
  o += "numAnimatedComponents " + std::to_string(a.numAnimatedComponents) + "\n\nhierarchy {\n";
  for (size_t i = 0; i < a.channels.size(); i++) {
    const Md5Channel &c = a.channels[i];
    int parent = c.parent;
    if (i + 1 == a.channels.size() && d == Md5AnimDefect::ParentIsNumJoints) parent = (int)a.channels.size();
    int offset = c.offset;
    if (i + 1 == a.channels.size() && d == Md5AnimDefect::ComponentsPastEnd) offset = a.numAnimatedComponents - 1;
    o += "\t\"" + c.name + "\"\t" + std::to_string(parent) + " " + std::to_string(c.bits) + " " +
         std::to_string(offset) + "\n";
  }
  o += "}\n\nbounds {\n";
  if (!noFrames)
    for (const auto &b : a.bounds)
      o += "\t( " + F(b[0]) + " " + F(b[1]) + " " + F(b[2]) + " ) ( " + F(b[3]) + " " + F(b[4]) + " " + F(b[5]) +
           " )\n";
  o += "}\n\nbaseframe {\n";
  for (const Md5Channel &c : a.channels)
    o += "\t( " + F(c.baseOrigin[0]) + " " + F(c.baseOrigin[1]) + " " + F(c.baseOrigin[2]) + " ) ( " + F(c.baseQ[0]) +
         " " + F(c.baseQ[1]) + " " + F(c.baseQ[2]) + " )\n";
  o += "}\n";
  if (!noFrames)
    for (size_t f = 0; f < a.frames.size(); f++) {
      int number = (int)f;
      if (f == 1 && d == Md5AnimDefect::WrongFrameNumber) number = 5;
      o += "\n" + std::string(f == 0 && d == Md5AnimDefect::NotAFrame ? "frames " : "frame ") +
           std::to_string(number) + " {\n\t";
      for (float v : a.frames[f]) o += F(v) + " ";
      o += "\n}\n";
    }
  return o;
}

}  // namespace skelw

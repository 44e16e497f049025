// mdmwriter.h: MDM skinned meshes for fixtures, to go with the skeletons
// of mdxwriter.h: a canonical mesh of one 4-vertex surface (a collapse map
// included) over the three canonical bones and one tag, records a test can
// grow, and named defect switches for the malformed variants the loader
// must refuse. Shared by the renderer's unit tests and the fuzz seeds.
// Header-only, host code; writes bytes only.
#pragma once

#include <string>
#include <vector>

#include "mdxwriter.h"

namespace skelw {

struct MdmWeight {
  int bone = 0;
  float weight = 1;
  float offset[3] = {0, 0, 0};
};

struct MdmVertex {
  float normal[3] = {0, 0, 1};
  float st[2] = {0, 0};
  std::vector<MdmWeight> weights;
};

struct MdmSurface {
  std::string name = "body";
  std::string shader;
  int minLod = 0;
  std::vector<MdmVertex> verts;
  std::vector<int> tris;      // three vertex numbers each
  std::vector<int> collapse;  // one per vertex
  std::vector<int> boneRefs;
};

struct MdmTag {
  std::string name = "tag_weapon";
  float axis[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int bone = 0;
  float offset[3] = {0, 0, 0};
  std::vector<int> boneRefs;
};

struct Mdm {
  int version = 3;
  float lodScale = 1, lodBias = 0;
  std::vector<MdmSurface> surfaces;
  std::vector<MdmTag> tags;
};

enum class MdmDefect {
  None,
  Version2,
  FiveWeights,        // vertex 0 with five weights
  Bone128,            // a weight on bone 128
  TagBone128,
  CollapseNotBelow,   // the last vertex collapses into itself
  SurfacePastEnd,     // ofsSurfaces past the file
  VertsPastEnd,       // the first surface's vertexes start past the file
  NoVertsFarAway,     // the first surface has no vertexes and their offset far past the file
  TagRefsPastEnd,     // the tag's bone references past the file
  NegativeVerts,
  NegativeWeights,    // vertex 0 with -1 weights
  TriIndexOut,        // a triangle corner equal to numVerts
  SurfaceEndSmall,    // the first surface's ofsEnd inside its head
  Verts10001,         // the first surface claims 10001 vertexes
  Tris20001,
};

// A quad: vertex 0 on the root, 1 on the torso bone, 2 on the half-torso
// bone, 3 halved between the two torso bones; the collapse map folds 3
// into 2, 2 into 1, 1 into 0. One tag on the torso bone.
inline Mdm CanonicalMdm() {
  Mdm m;
  MdmSurface s;
  s.shader = "models/mdm/skin";
  const float pos[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  for (int i = 0; i < 4; i++) {
    MdmVertex v;
    v.st[0] = (float)(i == 1 || i == 2);
    v.st[1] = (float)(i >= 2);
    if (i < 3) {
      v.weights.push_back({i, 1.0f, {pos[i][0], pos[i][1], pos[i][2]}});
    } else {
      v.weights.push_back({1, 0.5f, {pos[i][0], pos[i][1], pos[i][2]}});
      v.weights.push_back({2, 0.5f, {pos[i][0], pos[i][1], pos[i][2]}});
    }
    s.verts.push_back(v);
  }
  s.tris = {0, 1, 2, 0, 2, 3};
  s.collapse = {0, 0, 1, 2};
  s.boneRefs = {0, 1, 2};
  m.surfaces.push_back(s);
  MdmTag t;
  t.bone = 1;
  t.offset[0] = 1;
  t.boneRefs = {0, 1};
  m.tags.push_back(t);
  return m;
}

inline std::string WriteMdm(const Mdm &m, MdmDefect d = MdmDefect::None) {
  std::string o;
  o += "MDMW";
  Put32(o, d == MdmDefect::Version2 ? 2 : (uint32_t)m.version);
  PutName(o, "fixture", 64);
  PutF(o, m.lodScale);
  PutF(o, m.lodBias);
  Put32(o, (uint32_t)m.surfaces.size());
  const size_t ofsSurfacesAt = o.size();
  Put32(o, 0);
  Put32(o, (uint32_t)m.tags.size());
  const size_t ofsTagsAt = o.size();
  Put32(o, 0);
  const size_t ofsEndAt = o.size();
  Put32(o, 0);

  Set32(o, ofsTagsAt, (uint32_t)o.size());
  for (const MdmTag &t : m.tags) {
    PutName(o, t.name, 64);
    for (float v : t.axis) PutF(o, v);
    Put32(o, (uint32_t)(d == MdmDefect::TagBone128 ? 128 : t.bone));
    for (float v : t.offset) PutF(o, v);
    Put32(o, (uint32_t)t.boneRefs.size());
    Put32(o, d == MdmDefect::TagRefsPastEnd ? 1000000u : 128u);
    Put32(o, (uint32_t)(128 + 4 * t.boneRefs.size()));
    for (int b : t.boneRefs) Put32(o, (uint32_t)b);
  }

  Set32(o, ofsSurfacesAt, d == MdmDefect::SurfacePastEnd ? 1000000u : (uint32_t)o.size());
  for (size_t si = 0; si < m.surfaces.size(); si++) {
    const MdmSurface &s = m.surfaces[si];
    const bool first = si == 0;
    std::string verts;
    for (size_t i = 0; i < s.verts.size(); i++) {
      const MdmVertex &v = s.verts[i];
      for (float f : v.normal) PutF(verts, f);
      PutF(verts, v.st[0]);
      PutF(verts, v.st[1]);
      std::vector<MdmWeight> weights = v.weights;
      if (first && i == 0 && d == MdmDefect::FiveWeights)
        while (weights.size() < 5) weights.push_back({0, 0.0f, {0, 0, 0}});
      if (first && i == 0 && d == MdmDefect::Bone128) weights[0].bone = 128;
      Put32(verts, first && i == 0 && d == MdmDefect::NegativeWeights ? (uint32_t)-1 : (uint32_t)weights.size());
      for (const MdmWeight &w : weights) {
        Put32(verts, (uint32_t)w.bone);
        PutF(verts, w.weight);
        for (float f : w.offset) PutF(verts, f);
      }
    }
    std::string tris;
    for (size_t i = 0; i < s.tris.size(); i++)
      Put32(tris, (uint32_t)(first && i == 2 && d == MdmDefect::TriIndexOut ? (int)s.verts.size() : s.tris[i]));
    std::string collapse;
    for (size_t i = 0; i < s.collapse.size(); i++)
      Put32(collapse, (uint32_t)(first && i + 1 == s.collapse.size() && d == MdmDefect::CollapseNotBelow
                                     ? (int)i
                                     : s.collapse[i]));
    std::string refs;
    for (int b : s.boneRefs) Put32(refs, (uint32_t)b);

    const uint32_t ofsVerts = 176, ofsTris = ofsVerts + (uint32_t)verts.size();
    const uint32_t ofsCollapse = ofsTris + (uint32_t)tris.size(), ofsRefs = ofsCollapse + (uint32_t)collapse.size();
    const uint32_t ofsEnd = ofsRefs + (uint32_t)refs.size();
    Put32(o, 0);
    PutName(o, s.name, 64);
    PutName(o, s.shader, 64);
    Put32(o, 0);
    Put32(o, (uint32_t)s.minLod);
    Put32(o, 0);
    int numVerts = (int)s.verts.size();
    if (first && d == MdmDefect::NegativeVerts) numVerts = -1;
    if (first && d == MdmDefect::Verts10001) numVerts = 10001;
    if (first && d == MdmDefect::NoVertsFarAway) numVerts = 0;
    Put32(o, (uint32_t)numVerts);
    Put32(o, first && d == MdmDefect::VertsPastEnd     ? 1000000u
             : first && d == MdmDefect::NoVertsFarAway ? 0x7ff00000u
                                                       : ofsVerts);
    Put32(o, (uint32_t)(first && d == MdmDefect::Tris20001 ? 20001 : (int)(s.tris.size() / 3)));
    Put32(o, ofsTris);
    Put32(o, ofsCollapse);
    Put32(o, (uint32_t)s.boneRefs.size());
    Put32(o, ofsRefs);
    Put32(o, first && d == MdmDefect::SurfaceEndSmall ? 100u : ofsEnd);
    o += verts + tris + collapse + refs;
  }
  Set32(o, ofsEndAt, (uint32_t)o.size());
  return o;
}

}  // namespace skelw

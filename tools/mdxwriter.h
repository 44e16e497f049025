// mdxwriter.h: MDX bone-animation files for fixtures: a small canonical
// skeleton (root, a wholly torso bone, a half torso bone) with frames whose
// compressed angles the test chooses, and named defect switches for the
// malformed variants the loader must refuse. Shared by the renderer's unit
// tests and the fuzz seeds. Header-only, host code; writes bytes only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace skelw {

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
inline void PutName(std::string &o, const std::string &name, size_t size) {
  std::string n = name.substr(0, size);
  n.resize(size, '\0');
  o += n;
}
inline void Set32(std::string &o, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) o[at + i] = (char)((v >> (8 * i)) & 0xff);
}

// ---- MDX

struct MdxBone {
  std::string name;
  int parent = -1;
  float torsoWeight = 0;
  float parentDist = 0;
};

struct MdxBoneFrame {
  int16_t angles[3] = {0, 0, 0};  // pitch, yaw, roll in 1/65536 turns
  int16_t ofsAngles[2] = {0, 0};  // pitch, yaw of the direction from the parent
};

struct MdxFrame {
  float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
  float localOrigin[3] = {0, 0, 0};
  float radius = 16;
  float parentOffset[3] = {0, 0, 0};
  std::vector<MdxBoneFrame> bones;  // one per bone
};

struct Mdx {
  int version = 2;
  int torsoParent = 0;
  std::vector<MdxBone> bones;
  std::vector<MdxFrame> frames;
};

enum class MdxDefect {
  None,
  Version1,
  NumBones200,      // the header claims 200 bones
  NumBones0,
  NoFrames,         // numFrames 0
  OfsEndPastFile,   // ofsEnd one byte past the file
  OfsEndSmall,      // ofsEnd inside the header
  FramesPastOfsEnd, // one frame more than the bytes hold
  BonesPastOfsEnd,  // the bone records start too late
  NegativeOffset,   // ofsFrames -4
  BadParent,        // the last bone's parent equals numBones
  ParentBelowRoot,  // a parent of -2
  ShortHeader,      // 80 bytes only
};

// The canonical skeleton: root, a wholly torso bone, a half torso bone;
// nFrames frames of zero angles, each frame's root at (f, 0, 0).
inline Mdx CanonicalMdx(int nFrames = 2) {
  Mdx m;
  m.bones = {{"root", -1, 0.0f, 0.0f}, {"torso", 0, 1.0f, 10.0f}, {"half", 1, 0.5f, 5.0f}};
  for (int f = 0; f < nFrames; f++) {
    MdxFrame fr;
    fr.parentOffset[0] = (float)f;
    fr.bones.resize(m.bones.size());
    m.frames.push_back(fr);
  }
  return m;
}

inline std::string WriteMdx(const Mdx &m, MdxDefect d = MdxDefect::None) {
  const int numBones = (int)m.bones.size();
  const int frameSize = 52 + 12 * numBones;
  const int ofsBones = 96;
  int ofsFrames = ofsBones + 80 * numBones;
  std::string o;
  o += "MDXW";
  Put32(o, d == MdxDefect::Version1 ? 1 : (uint32_t)m.version);
  PutName(o, "fixture", 64);
  int numFrames = (int)m.frames.size();
  if (d == MdxDefect::NoFrames) numFrames = 0;
  if (d == MdxDefect::FramesPastOfsEnd) numFrames++;
  Put32(o, (uint32_t)numFrames);
  int headerBones = numBones;
  if (d == MdxDefect::NumBones200) headerBones = 200;
  if (d == MdxDefect::NumBones0) headerBones = 0;
  Put32(o, (uint32_t)headerBones);
  Put32(o, d == MdxDefect::NegativeOffset ? (uint32_t)-4 : (uint32_t)ofsFrames);
  Put32(o, d == MdxDefect::BonesPastOfsEnd ? (uint32_t)(ofsFrames + (int)m.frames.size() * frameSize - 40)
                                           : (uint32_t)ofsBones);
  Put32(o, (uint32_t)m.torsoParent);
  const size_t ofsEndAt = o.size();
  Put32(o, 0);
  for (int i = 0; i < numBones; i++) {
    const MdxBone &b = m.bones[i];
    PutName(o, b.name, 64);
    int parent = b.parent;
    if (i == numBones - 1 && d == MdxDefect::BadParent) parent = numBones;
    if (i == numBones - 1 && d == MdxDefect::ParentBelowRoot) parent = -2;
    Put32(o, (uint32_t)parent);
    PutF(o, b.torsoWeight);
    PutF(o, b.parentDist);
    Put32(o, 0);
  }
  for (const MdxFrame &f : m.frames) {
    for (float v : f.mins) PutF(o, v);
    for (float v : f.maxs) PutF(o, v);
    for (float v : f.localOrigin) PutF(o, v);
    PutF(o, f.radius);
    for (float v : f.parentOffset) PutF(o, v);
    for (int i = 0; i < numBones; i++) {
      const MdxBoneFrame b = i < (int)f.bones.size() ? f.bones[i] : MdxBoneFrame();
      for (int16_t a : b.angles) Put16(o, (uint16_t)a);
      Put16(o, 0);
      for (int16_t a : b.ofsAngles) Put16(o, (uint16_t)a);
    }
  }
  uint32_t ofsEnd = (uint32_t)o.size();
  if (d == MdxDefect::OfsEndPastFile) ofsEnd++;
  if (d == MdxDefect::OfsEndSmall) ofsEnd = 90;
  Set32(o, ofsEndAt, ofsEnd);
  if (d == MdxDefect::ShortHeader) o.resize(80);
  return o;
}

}  // namespace skelw

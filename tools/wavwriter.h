// wavwriter.h: RIFF WAVE images for sound fixtures, shared by the mkwav
// tool (which makes the shipped default sound), the unit tests, the fuzz
// seeds and the benchmark. A file is a list of chunks, so that tests can
// put chunks in any order, give them false lengths or leave them out.
// Header-only, host code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavw {

inline void Put16(std::string &o, uint32_t v) {
  o.push_back((char)(v & 0xff));
  o.push_back((char)((v >> 8) & 0xff));
}
inline void Put32(std::string &o, uint32_t v) {
  Put16(o, v & 0xffff);
  Put16(o, v >> 16);
}

struct Chunk {
  std::string id;         // four characters
  std::string data;
  bool fakeLength = false;
  uint32_t length = 0;    // recorded instead of the true length
  bool pad = true;        // an odd chunk is followed by one pad byte
};

// The "fmt " chunk of PCM with these fields; `extra` bytes follow the 16.
inline Chunk Fmt(int channels, int rate, int bits, int extra = 0) {
  Chunk c{"fmt ", {}};
  Put16(c.data, 1);
  Put16(c.data, (uint32_t)channels);
  Put32(c.data, (uint32_t)rate);
  Put32(c.data, (uint32_t)(rate * channels * bits / 8));
  Put16(c.data, (uint32_t)(channels * bits / 8));
  Put16(c.data, (uint32_t)bits);
  c.data.append((size_t)extra, '\0');
  return c;
}

inline Chunk Data(const std::string &pcm) { return Chunk{"data", pcm}; }

inline std::string File(const std::vector<Chunk> &chunks) {
  std::string body = "WAVE";
  for (auto &c : chunks) {
    body += c.id;
    Put32(body, c.fakeLength ? c.length : (uint32_t)c.data.size());
    body += c.data;
    if (c.pad && (c.data.size() & 1)) body.push_back('\0');
  }
  std::string out = "RIFF";
  Put32(out, (uint32_t)body.size());
  return out + body;
}

// 16-bit PCM from signed values (interleaved when stereo).
inline std::string Pcm16(const std::vector<int> &values) {
  std::string o;
  for (int v : values) Put16(o, (uint32_t)(v & 0xffff));
  return o;
}

inline std::string Pcm8(const std::vector<int> &values) {
  std::string o;
  for (int v : values) o.push_back((char)(v & 0xff));
  return o;
}

// A whole 16-bit file of `frames` frames, frame i's value given by f(i, channel).
template <typename F>
inline std::string Wav16(int channels, int rate, int frames, F f) {
  std::vector<int> v;
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++) v.push_back(f(i, c));
  return File({Fmt(channels, rate, 16), Data(Pcm16(v))});
}

template <typename F>
inline std::string Wav8(int channels, int rate, int frames, F f) {
  std::vector<int> v;
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++) v.push_back(f(i, c));
  return File({Fmt(channels, rate, 8), Data(Pcm8(v))});
}

}  // namespace wavw

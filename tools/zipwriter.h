// zipwriter.h: a small zip archive writer for fixture packs, shared by the
// mkpack tool, the unit tests, the fuzz seeds and the benchmarks. Members
// are stored or deflated with zlib; a member's recorded CRC-32 or
// uncompressed size can be falsified in both of its headers, to make the
// damaged packs the file system must survive. Header-only, host code.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zipw {

struct Member {
  std::string name;
  std::string data;
  bool store = false;          // stored instead of deflated
  bool directory = false;      // a directory entry (name ends in '/')
  bool fakeCrc = false;        // record `crc` instead of the true CRC-32
  uint32_t crc = 0;
  bool fakeSize = false;       // record `size` as the uncompressed size
  uint32_t size = 0;
};

inline void Put16(std::vector<uint8_t> &o, uint32_t v) {
  o.push_back(v & 0xff);
  o.push_back((v >> 8) & 0xff);
}
inline void Put32(std::vector<uint8_t> &o, uint32_t v) {
  Put16(o, v & 0xffff);
  Put16(o, v >> 16);
}

inline std::string Deflate(const std::string &in) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, in.size()) + 16, '\0');
  s.next_in = (Bytef *)in.data();
  s.avail_in = (uInt)in.size();
  s.next_out = (Bytef *)out.data();
  s.avail_out = (uInt)out.size();
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The whole archive: local headers with data, central directory, end record.
inline std::vector<uint8_t> Build(const std::vector<Member> &members) {
  std::vector<uint8_t> out, central;
  for (const Member &m : members) {
    uint32_t trueCrc = (uint32_t)crc32(0L, (const Bytef *)m.data.data(), (uInt)m.data.size());
    uint32_t crc = m.fakeCrc ? m.crc : trueCrc;
    uint32_t usize = m.fakeSize ? m.size : (uint32_t)m.data.size();
    bool store = m.store || m.directory || m.data.empty();
    std::string packed = store ? m.data : Deflate(m.data);
    uint32_t offset = (uint32_t)out.size();
    uint16_t method = store ? 0 : 8;

    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, method);
    Put16(out, 0);      // time
    Put16(out, 0x21);   // date: 1980-01-01
    Put32(out, crc);
    Put32(out, (uint32_t)packed.size());
    Put32(out, usize);
    Put16(out, (uint32_t)m.name.size());
    Put16(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), packed.begin(), packed.end());

    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, method);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, (uint32_t)packed.size());
    Put32(central, usize);
    Put16(central, (uint32_t)m.name.size());
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, m.directory ? 0x10 : 0);
    Put32(central, offset);
    central.insert(central.end(), m.name.begin(), m.name.end());
  }
  uint32_t cdOffset = (uint32_t)out.size();
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, (uint32_t)members.size());
  Put16(out, (uint32_t)members.size());
  Put32(out, (uint32_t)central.size());
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

inline bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline bool WritePack(const std::string &path, const std::vector<Member> &members) {
  return WriteFile(path, Build(members));
}

// A plain member holding `data`.
inline Member File(const std::string &name, const std::string &data) {
  Member m;
  m.name = name;
  m.data = data;
  return m;
}

} // namespace zipw

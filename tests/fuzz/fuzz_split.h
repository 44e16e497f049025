// fuzz_split.h: one input as several texts: the parts between zero bytes,
// at most `most` of them (the last one keeps any further zero bytes).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

inline std::vector<std::string> FuzzSplitAtNul(const uint8_t *data, size_t size, size_t most) {
  std::vector<std::string> parts;
  std::string in((const char *)data, size);
  for (size_t start = 0; parts.size() < most;) {
    size_t cut = in.find('\0', start);
    parts.push_back(in.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return parts;
}

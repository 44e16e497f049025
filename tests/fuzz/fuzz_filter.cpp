// fuzz_filter.cpp: matches arbitrary filters against arbitrary names with
// both case rules and as paths. The input is split at the first zero byte
// into filter and name. Every walk must stay inside both texts.
#include "brcommon.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in((const char *)data, size);
  size_t cut = in.find('\0');
  std::string filter = in.substr(0, cut);
  std::string name = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  if (name.find('\0') != std::string::npos) name.resize(name.find('\0'));

  int a = Com_Filter(filter.c_str(), name.c_str(), 1);
  int b = Com_Filter(filter.c_str(), name.c_str(), 0);
  if ((a != 0 && a != 1) || (b != 0 && b != 1)) __builtin_trap();
  Com_FilterPath(filter.c_str(), name.c_str(), 0);
  const char *hit = Com_StringContains(name.c_str(), filter.c_str(), 0);
  if (hit && (hit < name.c_str() || hit > name.c_str() + name.size())) __builtin_trap();
  return 0;
}

// fuzz_po.cpp: the PO reader under fuzzing: the input is a catalogue read
// into a dictionary, whose plural rule is then evaluated and whose lookups
// are tried. No input may crash, recurse without bound or read outside it.
#include "catalogue/catalogue.h"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  catDictionary_t dict;
  Cat_ReadPO("fuzz.po", (const char *)data, size, dict);
  for (unsigned long n : {0ul, 1ul, 2ul, 5ul, 11ul, 21ul, 4294967295ul}) {
    dict.PluralRule().Eval(n);
    dict.TranslatePlural("%d file", "%d files", n);
  }
  dict.Translate("Hello");
  dict.TranslateCtxt("menu", "Open");
  return 0;
}

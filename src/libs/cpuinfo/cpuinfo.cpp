// cpuinfo.cpp: processor identification over the identification instruction
// (CPUID), the flags register's ID bit and the time-stamp counter: fills the
// caller's CPUINFO record, decodes the cache descriptors and extended cache
// leaves through constant tables, and answers feature questions.
// Owns the lookup tables (built once, main thread, before any other thread
// calls in) and the identification source. Reports nothing and never fails:
// whatever the processor lacks stays zero. Writes no more than the record's
// 64 descriptor bytes, whatever leaf 2 claims.
#include "cpuinfo/cpuinfo.h"

#include <string.h>
#include <unistd.h>

// ---- limits and bits

#define LEAF_EXT_BASE 0x80000000u
#define LEAF_EXT_FEATURES 0x80000001u
// The three brand leaves must stay consecutive: ReadExtendedLeaf turns the distance from the first
// one into an offset in brandString, 16 bytes per leaf.
#define LEAF_EXT_BRAND_FIRST 0x80000002u
#define LEAF_EXT_BRAND_LAST 0x80000004u
#define LEAF_EXT_L1 0x80000005u
#define LEAF_EXT_L2 0x80000006u
#define LEAF2_NO_DESCRIPTORS 0x80000000u  // a leaf 2 register with bit 31 holds none
// Bit 21 of the flags register. A program can flip it only on a processor that has CPUID, which is
// what ProcessorHasCPUID tests.
#define FLAGS_ID_BIT 0x00200000u
#define FEATURE_FPU (1u << 0)
#define FEATURE_TSC (1u << 4)
#define FEATURE_SSE (1u << 25)
#define FEATURE_HTT (1u << 28)
// Bit 22 of the AMD extended feature word, the bit HasMMXExt reads. GetCPUInfo also sets it
// whenever SSE is present.
#define AMD_MMX_EXT (1u << 22)
// The leaf 1 feature bits that the AMD extended word shares with it.
#define AMD_SHARED_FEATURES 0x19A7F7FFu
// GetClockSpeed uses this both as the sleep time and in its divisor, so the two stay in step when
// it changes. The header tells callers about the 1.5 second wait.
#define CLOCK_SAMPLE_MSEC 1500
// The family reported when there is no CPUID to ask, that of the 80486.
#define FAMILY_NO_CPUID 4

// ---- constant tables

const Translate cacheTranslations[CI_CACHE_TRANSLATIONS] = {
    {0x01, L1CODETLB, {32, 4}, {0, 0, 0, 0}},
    {0x02, L1CODELARGETLB, {2, 4}, {0, 0, 0, 0}},
    {0x03, L1DATATLB, {64, 4}, {0, 0, 0, 0}},
    {0x04, L1DATALARGETLB, {8, 4}, {0, 0, 0, 0}},
    {0x05, L1DATALARGETLB, {32, 4}, {0, 0, 0, 0}},
    {0x06, L1CODE, {0, 0}, {32, 1, 4, 8}},
    {0x08, L1CODE, {0, 0}, {32, 1, 4, 16}},
    {0x09, L1CODE, {0, 0}, {64, 1, 4, 32}},
    {0x0A, L1DATA, {0, 0}, {32, 1, 2, 8}},
    {0x0C, L1DATA, {0, 0}, {32, 1, 4, 16}},
    {0x0D, L1DATA, {0, 0}, {64, 1, 4, 16}},
    {0x21, L2DATA, {0, 0}, {64, 1, 8, 256}},
    {0x22, L3DATA, {0, 0}, {64, 1, 4, 512}},
    {0x23, L3DATA, {0, 0}, {64, 1, 8, 1024}},
    {0x25, L3DATA, {0, 0}, {64, 1, 8, 2048}},
    {0x29, L3DATA, {0, 0}, {64, 1, 8, 4096}},
    {0x2C, L1DATA, {0, 0}, {64, 1, 8, 32}},
    {0x30, L1CODE, {0, 0}, {64, 1, 8, 32}},
    {0x39, L2DATA, {0, 0}, {64, 1, 4, 128}},
    {0x3A, L2DATA, {0, 0}, {64, 1, 6, 192}},
    {0x3B, L2DATA, {0, 0}, {64, 1, 2, 128}},
    {0x3C, L2DATA, {0, 0}, {64, 1, 4, 256}},
    {0x3D, L2DATA, {0, 0}, {64, 1, 6, 384}},
    {0x3E, L2DATA, {0, 0}, {64, 1, 4, 512}},
    {0x41, L2DATA, {0, 0}, {32, 1, 4, 128}},
    {0x42, L2DATA, {0, 0}, {32, 1, 4, 256}},
    {0x43, L2DATA, {0, 0}, {32, 1, 4, 512}},
    {0x44, L2DATA, {0, 0}, {32, 1, 4, 1024}},
    {0x45, L2DATA, {0, 0}, {32, 1, 4, 2048}},
    {0x49, L2DATA, {0, 0}, {64, 1, 16, 4096}},
    {0x50, L1CODETLBANDLARGE, {64, 255}, {0, 0, 0, 0}},
    {0x51, L1CODETLBANDLARGE, {128, 255}, {0, 0, 0, 0}},
    {0x52, L1CODETLBANDLARGE, {256, 255}, {0, 0, 0, 0}},
    {0x56, L1DATALARGETLB, {16, 4}, {0, 0, 0, 0}},
    {0x57, L1DATATLB, {16, 4}, {0, 0, 0, 0}},
    {0x5B, L1DATATLBANDLARGE, {64, 255}, {0, 0, 0, 0}},
    {0x5C, L1DATATLBANDLARGE, {128, 255}, {0, 0, 0, 0}},
    {0x5D, L1DATATLBANDLARGE, {256, 255}, {0, 0, 0, 0}},
    {0x60, L1DATA, {0, 0}, {64, 1, 8, 16}},
    {0x66, L1DATA, {0, 0}, {64, 1, 4, 8}},
    {0x67, L1DATA, {0, 0}, {64, 1, 4, 16}},
    {0x68, L1DATA, {0, 0}, {64, 1, 4, 32}},
    {0x70, L1CODETRACE, {0, 0}, {0, 1, 8, 12}},
    {0x71, L1CODETRACE, {0, 0}, {0, 1, 8, 16}},
    {0x72, L1CODETRACE, {0, 0}, {0, 1, 8, 32}},
    {0x78, L2DATA, {0, 0}, {64, 1, 8, 1024}},
    {0x79, L2DATA, {0, 0}, {64, 1, 8, 128}},
    {0x7A, L2DATA, {0, 0}, {64, 2, 8, 256}},
    {0x7B, L2DATA, {0, 0}, {64, 2, 8, 512}},
    {0x7C, L2DATA, {0, 0}, {64, 2, 8, 1024}},
    {0x7D, L2DATA, {0, 0}, {64, 2, 8, 2048}},
    {0x82, L2DATA, {0, 0}, {32, 1, 8, 256}},
    {0x83, L2DATA, {0, 0}, {32, 1, 8, 512}},
    {0x84, L2DATA, {0, 0}, {32, 1, 8, 1024}},
    {0x85, L2DATA, {0, 0}, {32, 1, 8, 2048}},
    {0x86, L2DATA, {0, 0}, {64, 1, 4, 512}},
    {0x87, L2DATA, {0, 0}, {64, 1, 8, 1024}},
    {0xB0, L1CODETLB, {128, 4}, {0, 0, 0, 0}},
    {0xB1, L1CODELARGETLB, {4, 4}, {0, 0, 0, 0}},
    {0xB3, L1DATALARGETLB, {128, 4}, {0, 0, 0, 0}},
    {0xB4, L2DATATLB, {256, 4}, {0, 0, 0, 0}},
};

// Text only, and not row for row with cacheTranslations: 0x40 and 0xF0 have text but no geometry,
// while 0x09 and 0x0D have geometry but no text. Keep the row count equal to CI_CACHE_DESCRIPTORS.
// A missing row would be filled with zeros, and BuildTables would then put a null pointer in slot
// 0.
const Descriptor cacheDescriptors[CI_CACHE_DESCRIPTORS] = {
    {0x01, "Instruction TLB: 4K-Byte Pages, 4-way set associative, 32 entries"},
    {0x02, "Instruction TLB: 4M-Byte Pages, 4-way set associative, 2 entries"},
    {0x03, "Data TLB: 4K-Byte Pages, 4-way set associative, 64 entries"},
    {0x04, "Data TLB: 4M-Byte Pages, 4-way set associative, 8 entries"},
    {0x05, "Data TLB: 4M-Byte Pages, 4-way set associative, 32 entries"},
    {0x06, "1st-level instruction cache: 8K Bytes, 4-way set associative, 32 byte line size"},
    {0x08, "1st-level instruction cache: 16K Bytes, 4-way set associative, 32 byte line size"},
    {0x0A, "1st-level data cache: 8K Bytes, 2-way set associative, 32 byte line size"},
    {0x0C, "1st-level data cache: 16K Bytes, 4-way set associative, 32 byte line size"},
    {0x22, "3rd-level cache: 512K Bytes, 4-way set associative, 64 byte line size, 128 byte sector size"},
    {0x23, "3rd-level cache: 1M Bytes, 8-way set associative, 64 byte line size, 128 byte sector size"},
    {0x25, "3rd-level cache: 2M Bytes, 8-way set associative, 64 byte line size, 128 byte sector size"},
    {0x2C, "1st-level data cache: 32K Bytes, 8-way set associative, 64 byte line size"},
    {0x30, "1st-level instruction cache: 32K Bytes, 8-way set associative, 64 byte line size"},
    {0x3C, "2nd-level cache: 256K Bytes, 4-way set associative, 64 byte line size, 128 byte sector size"},
    {0x40, "No 2nd-level cache or, if processor contains a valid 2nd-level cache, no 3rd-level cache"},
    {0x41, "2nd-level cache: 128K Bytes, 4-way set associative, 32 byte line size"},
    {0x42, "2nd-level cache: 256K Bytes, 4-way set associative, 32 byte line size"},
    {0x43, "2nd-level cache: 512K Bytes, 4-way set associative, 32 byte line size"},
    {0x44, "2nd-level cache: 1M Byte, 4-way set associative, 32 byte line size"},
    {0x45, "2nd-level cache: 2M Byte, 4-way set associative, 32 byte line size"},
    {0x49, "2nd-level cache: 4M Bytes, 16-way set associative, 64 byte line size"},
    {0x50, "Instruction TLB: 4-KByte and 2-MByte or 4-MByte pages, 64 entries"},
    {0x51, "Instruction TLB: 4-KByte and 2-MByte or 4-MByte pages, 128 entries"},
    {0x52, "Instruction TLB: 4-KByte and 2-MByte or 4-MByte pages, 256 entries"},
    {0x56, "Data TLB0: 4M-Byte Pages, 4-way set associative, 16 entries"},
    {0x57, "Data TLB0: 4K-Byte Pages, 4-way set associative, 16 entries"},
    {0x5B, "Data TLB: 4-KByte and 4-MByte pages, 64 entries"},
    {0x5C, "Data TLB: 4-KByte and 4-MByte pages, 128 entries"},
    {0x5D, "Data TLB: 4-KByte and 4-MByte pages, 256 entries"},
    {0x66, "1st-level data cache: 8K Bytes, 4-way set associative, 64 byte line size"},
    {0x67, "1st-level data cache: 16K Bytes, 4-way set associative, 64 byte line size"},
    {0x68, "1st-level data cache: 32K Bytes, 4-way set associative, 64 byte line size"},
    {0x70, "Trace cache: 12K-micro-op, 8-way set associative"},
    {0x71, "Trace cache: 16K-micro-op, 8-way set associative"},
    {0x72, "Trace cache: 32K-micro-op, 8-way set associative"},
    {0x78, "2nd-level cache: 1M Bytes, 8-way set associative, 64 byte line size"},
    {0x79, "2nd-level cache: 128K Bytes, 8-way set associative, 64 byte line size, 128 byte sector size"},
    {0x7A, "2nd-level cache: 256K Bytes, 8-way set associative, 64 byte line size, 128 byte sector size"},
    {0x7B, "2nd-level cache: 512K Bytes, 8-way set associative, 64 byte line size, 128 byte sector size"},
    {0x7C, "2nd-level cache: 1M Bytes, 8-way set associative, 64 byte line size, 128 byte sector size"},
    {0x7D, "2nd-level cache: 2M Bytes, 8-way set associative, 64 byte line size"},
    {0x82, "2nd-level cache: 256K Bytes, 8-way set associative, 32 byte line size"},
    {0x83, "2nd-level cache: 512K Bytes, 8-way set associative, 32 byte line size"},
    {0x84, "2nd-level cache: 1M Byte, 8-way set associative, 32 byte line size"},
    {0x85, "2nd-level cache: 2M Byte, 8-way set associative, 32 byte line size"},
    {0x86, "2nd-level cache: 512K Bytes, 4-way set associative, 64 byte line size"},
    {0x87, "2nd-level cache: 1M Bytes, 8-way set associative, 64 byte line size"},
    {0xB0, "Instruction TLB: 4K-Byte Pages, 4-way set associative, 128 entries"},
    {0xB3, "Data TLB: 4K-Byte Pages, 4-way set associative, 128 entries"},
    {0xB4, "Data TLB1: 4K-Byte Pages, 4-way set associative, 256 entries"},
    {0xF0, "64-byte Prefetching"},
};

// Keyed by the brand index, the low byte of EBX in leaf 1. Index 0 is a real row, and gaps such as
// 5 and 13 keep the "Unknown brand index" text. As with the cache texts, a row count below
// CI_BRAND_DESCRIPTORS would leave a null string for index 0.
const Descriptor brandDescriptors[CI_BRAND_DESCRIPTORS] = {
    {0, "This processor does not support the brand identification feature"},
    {1, "Intel Celeron processor"},
    {2, "Intel Pentium III processor"},
    {3, "Intel Pentium III Xeon processor or Celeron, if family is 6, model is 11, and stepping is 1"},
    {4, "Intel Pentium III processor"},
    {6, "Mobile Intel Pentium III processor-M"},
    {7, "Mobile Intel Celeron processor"},
    {8, "Intel Pentium 4 processor (Willamette)"},
    {9, "Intel Pentium 4 processor (Northwood)"},
    {10, "Intel Celeron processor"},
    {11, "Intel Xeon processor or Xeon processor MP if family is 15, model is 1 and stepping is 3"},
    {12, "Intel Xeon processor MP"},
    {14, "Mobile Intel Pentium 4 processor-M or Xeon processor if family is 15 15, model is 1 and stepping is 3"},
    {15, "Mobile Intel Celeron processor"},
    {19, "Mobile Intel Celeron processor"},
    {22, "Intel Pentium M processor"},
};

// Ordered by the two-bit type that ReadLeaf1 takes from bits 12 and 13 of EAX, so the four entries
// cover each value it can hold.
const char *const typeStrings[4] = {"Original OEM Processor", "Intel OverDrive(R) Processor", "Dual processor",
                                    "Intel reserved."};

// Ways for the 4-bit code of leaf 0x80000006; 0 for disabled and reserved codes.
const unsigned char associativityTable[16] = {0, 1, 2, 0, 4, 0, 8, 0, 16, 0, 32, 48, 64, 96, 128, 255};

// ---- lookup tables and the identification source

const char *descriptorStrings[256];
// Every slot holds a string once BuildTables has run, so any brandIndex byte can be used as a
// subscript without a range check.
const char *brandStrings[256];
// Points into cacheTranslations and owns nothing. A null slot means the byte has no known
// geometry, and TranslateDescriptor skips it.
const Translate *cacheTranslators[256];
// A plain flag without a lock, which is why the first GetCPUInfo has to finish before other
// threads call in.
static CI_BOOL tablesBuilt;

// Null selects the real processor. Only the pointer is kept, so the caller's source must stay
// alive until another one, or NULL, is set.
static const CPUIDSource *cpuidSource;

// Both function pointers of a source must be set, because HasCPUID and CPUID call them without a
// check.
void SetCPUIDSource(const CPUIDSource *source) { cpuidSource = source; }

// ---- the processor itself

static CI_BOOL ProcessorHasCPUID(void) {
  uint32_t before, after;
  // %0 keeps the original flags. %1 gets a copy with the ID bit flipped, which is loaded into the
  // flags register and read back to see whether the flip held. Each push has its pop, so the stack
  // pointer ends where it began.
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl %2, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl\n\t"  // the flags as they were
      : "=&r"(before), "=&r"(after)
      : "i"(FLAGS_ID_BIT)
      : "cc");
  // The masked value is 0x00200000 when the bit changed. CI_BOOL is an unsigned char, so returning
  // that directly would cut it to 0; the conditional turns it into 1.
  return ((before ^ after) & FLAGS_ID_BIT) ? 1 : 0;
}

static void ProcessorCPUID(Registers *pRegs, unsigned int index) {
  uint32_t a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(index));
  pRegs->eax = a;
  pRegs->ebx = b;
  pRegs->ecx = c;
  pRegs->edx = d;
}

// The source is consulted on each call, so changing it takes effect at once, also for GetFamily
// and GetClockSpeed, which ask here first.
CI_BOOL HasCPUID(void) { return cpuidSource ? cpuidSource->hasCPUID() : ProcessorHasCPUID(); }

void CPUID(Registers *pRegs, unsigned int index) {
  if (cpuidSource) cpuidSource->cpuid(pRegs, index);
  else ProcessorCPUID(pRegs, index);
}

// Reads the real counter even when an identification source is set. The instruction delivers the
// count in two 32-bit halves, and the high one is widened before the shift so that its bits are
// not lost.
uint64 RDTSC(void) {
  uint32_t lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return ((uint64)hi << 32) | lo;
}

// ---- small queries

static unsigned char FamilyOf(uint32_t eax) {
  unsigned char family = (eax >> 8) & 0xF;
  // The four-bit field tops out at 15, and only then does the extended family in bits 20 to 27
  // count. For EAX 0x00100F42 the base is 15 and the extension 1, giving 16; for 0x000006F6 the
  // result is simply 6.
  if (family == 15) family = (unsigned char)(15 + ((eax >> 20) & 0xFF));
  return family;
}

unsigned char GetFamily(void) {
  // CPUID must not be executed on a processor that lacks it, since it would raise an invalid
  // opcode fault.
  if (!HasCPUID()) return FAMILY_NO_CPUID;
  Registers r;
  CPUID(&r, 1);
  return FamilyOf(r.eax);
}

// The floating-point unit is reported as being of the processor's own generation, so the family
// number is passed through. ReadLeaf1 does the same, but only when the FPU feature bit is set.
unsigned char GetFPU(unsigned char family) { return family; }

// This test and the next two answer no without looking at the processor. That agrees with
// GetFamily, whose answer without CPUID is already family 4.
CI_BOOL Is8086(void) { return 0; }

CI_BOOL Is80286(void) { return 0; }

CI_BOOL Is80386(void) { return 0; }

// The product is computed in 32 bits, so arguments up to 4294967 keep their value; the clock
// sample needs 1500000 microseconds.
void Sleep(unsigned int dwMilliseconds) { usleep((useconds_t)(dwMilliseconds * 1000u)); }

// Counts time-stamp ticks across a fixed sleep. It returns 0 at once, without sleeping, when CPUID
// or the counter is missing, so 0 means unknown.
uint32_t GetClockSpeed(void) {
  if (!HasCPUID()) return 0;
  Registers r;
  CPUID(&r, 1);
  if (!(r.edx & FEATURE_TSC)) return 0;
  Sleep(0);
  uint64 t0 = RDTSC();
  Sleep(CLOCK_SAMPLE_MSEC);
  uint64 t1 = RDTSC();
  // The divisor is the requested sleep in microseconds, which makes the result ticks per
  // microsecond, that is MHz: 4500000000 ticks over 1500000 microseconds give 3000.
  return (uint32_t)((t1 - t0) / (CLOCK_SAMPLE_MSEC * 1000ull));
}

// ---- tables and descriptors

void BuildTables(void) {
  // Each table is first filled with its default and then overwritten by the known rows; the other
  // way round would wipe them. Running this again gives the same contents.
  for (int i = 0; i < 256; i++) descriptorStrings[i] = "Unknown cache descriptor";
  for (const Descriptor &d : cacheDescriptors) descriptorStrings[d.descriptor] = d.string;
  for (int i = 0; i < 256; i++) brandStrings[i] = "Unknown brand index";
  for (const Descriptor &d : brandDescriptors) brandStrings[d.descriptor] = d.string;
  for (int i = 0; i < 256; i++) cacheTranslators[i] = nullptr;
  for (const Translate &t : cacheTranslations) cacheTranslators[t.descriptor] = &t;
  tablesBuilt = 1;
}

// Sets the record field that one descriptor byte stands for. When two bytes describe the same
// field the later one wins. Before BuildTables has run each slot is null, so a direct call would
// change nothing.
void TranslateDescriptor(CPUINFO *pCPUInfo, unsigned char a) {
  const Translate *t = cacheTranslators[a];
  if (!t) return;
  switch (t->type) {
  case L1CODELARGETLB: pCPUInfo->L1CodeLargeTLB = t->tlbInfo; break;
  case L1DATALARGETLB: pCPUInfo->L1DataLargeTLB = t->tlbInfo; break;
  case L1CODETLB: pCPUInfo->L1CodeTLB = t->tlbInfo; break;
  // One descriptor covers both small and large pages here, so the same geometry goes into both
  // fields.
  case L1CODETLBANDLARGE: pCPUInfo->L1CodeLargeTLB = pCPUInfo->L1CodeTLB = t->tlbInfo; break;
  case L1DATATLB: pCPUInfo->L1DataTLB = t->tlbInfo; break;
  case L1DATATLBANDLARGE: pCPUInfo->L1DataLargeTLB = pCPUInfo->L1DataTLB = t->tlbInfo; break;
  case L2CODELARGETLB: pCPUInfo->L2CodeLargeTLB = t->tlbInfo; break;
  case L2DATALARGETLB: pCPUInfo->L2DataLargeTLB = t->tlbInfo; break;
  case L2CODETLB: pCPUInfo->L2CodeTLB = t->tlbInfo; break;
  case L2DATATLB: pCPUInfo->L2DataTLB = t->tlbInfo; break;
  case L1CODE: pCPUInfo->L1Code = t->cacheInfo; break;
  // A trace cache takes the place of the first-level code cache in the record. The flag tells
  // readers that L1Code.size then counts thousands of micro-operations instead of KBytes; byte
  // 0x70 gives 12.
  case L1CODETRACE:
    pCPUInfo->L1Code = t->cacheInfo;
    pCPUInfo->traceCache = 1;
    break;
  case L1DATA: pCPUInfo->L1Data = t->cacheInfo; break;
  case L2DATA: pCPUInfo->L2Data = t->cacheInfo; break;
  case L3DATA: pCPUInfo->L3Data = t->cacheInfo; break;
  default: break;
  }
}

// Handles the four bytes of a register from the lowest up. With d = 0x007A7000 the zero bytes are
// skipped, 0x70 and then 0x7A are stored, and the record gets a 12K micro-op trace cache and a 256
// KByte second-level cache.
void StoreDescriptors(CPUINFO *pCPUInfo, unsigned int d, unsigned char **desc) {
  if (d & LEAF2_NO_DESCRIPTORS) return;
  unsigned char *end = pCPUInfo->cacheDescriptors + CPUINFO_MAX_DESCRIPTORS;
  for (int i = 0; i < 4; i++) {
    unsigned char b = (unsigned char)(d >> (8 * i));
    // Zero is the null descriptor. Skipping it keeps the stored bytes packed, so the first zero in
    // the record's array marks the end of the list unless all 64 places are used.
    if (!b) continue;
    // A processor asking for more reads than the record holds keeps its
    // geometry but not the surplus bytes.
    if (*desc < end) *(*desc)++ = b;
    TranslateDescriptor(pCPUInfo, b);
  }
}

// ---- filling the record

static void CopyRegisterText(char *out, uint32_t value) {
  // The lowest byte is the first character: 0x756E6547 gives "Genu". No terminator is written, so
  // callers must provide one after the last piece.
  for (int i = 0; i < 4; i++) out[i] = (char)(value >> (8 * i));
}

static void ReadLeaf1(CPUINFO *p) {
  Registers r;
  CPUID(&r, 1);
  p->brandIndex = r.ebx & 0xFF;
  p->CLFLUSH = (r.ebx >> 8) & 0xFF;
  p->logicalCPUs = (r.ebx >> 16) & 0xFF;
  p->APICID = (r.ebx >> 24) & 0xFF;
  p->features = r.edx;
  p->extFeatures = r.ecx;
  p->stepping = r.eax & 0xF;
  p->model = (r.eax >> 4) & 0xF;
  p->family = (r.eax >> 8) & 0xF;
  p->type = (r.eax >> 12) & 0x3;
  // This has to come before the next line widens the family. Afterwards a processor with base
  // family 15 could read 16 or more and lose its extended model. For EAX 0x00010676 the family is
  // 6 and the model 7 + 16 * 1 = 23.
  if (p->family == 6 || p->family == 15) p->model = (unsigned char)(p->model + 16 * ((r.eax >> 16) & 0xF));
  if (p->family == 15) p->family = (unsigned char)(15 + ((r.eax >> 20) & 0xFF));
  if (p->features & FEATURE_FPU) p->fpu = p->family;
}

static void ReadLeaf2(CPUINFO *p) {
  Registers r;
  CPUID(&r, 2);
  // The low byte of EAX says how many times the leaf must be read to collect all descriptors. EAX
  // 0x665B5001 asks for one read and carries the descriptors 0x50, 0x5B and 0x66. A count of 0
  // leaves the cache fields untouched.
  unsigned int reads = r.eax & 0xFF;
  // One cursor serves all registers and all reads, so each StoreDescriptors call continues where
  // the last one stopped.
  unsigned char *cursor = p->cacheDescriptors;
  for (unsigned int i = 0; i < reads; i++) {
    r.eax &= 0xFFFFFF00u;  // the low byte is the count, not a descriptor
    StoreDescriptors(p, r.eax, &cursor);
    StoreDescriptors(p, r.ebx, &cursor);
    StoreDescriptors(p, r.ecx, &cursor);
    StoreDescriptors(p, r.edx, &cursor);
    // Fetches the next set only if another round follows, so the leaf is executed exactly as often
    // as the count asks.
    if (i + 1 < reads) CPUID(&r, 2);
  }
}

static void SetTLB(TLBInfo *tlb, uint32_t associativity, uint32_t entries) {
  tlb->associativity = associativity;
  tlb->entries = entries;
}

static void ReadExtendedLeaf(CPUINFO *p, unsigned int leaf, CI_BOOL amd, CI_BOOL intel) {
  Registers r;
  CPUID(&r, leaf);
  switch (leaf) {
  // Associativity is a four-bit code in this leaf and goes through associativityTable. On AMD, ECX
  // 0x02008140 means 512 KBytes, code 8 for 16 ways, 1 line per tag and 64-byte lines.
  case LEAF_EXT_L2:
    if (amd) {
      SetTLB(&p->L2DataLargeTLB, associativityTable[r.eax >> 28], (r.eax >> 16) & 0x3FF);
      SetTLB(&p->L2CodeLargeTLB, associativityTable[(r.eax >> 12) & 0xF], r.eax & 0x3FF);
      SetTLB(&p->L2DataTLB, associativityTable[r.ebx >> 28], (r.ebx >> 16) & 0x3FF);
      SetTLB(&p->L2CodeTLB, associativityTable[(r.ebx >> 12) & 0xF], r.ebx & 0x3FF);
      p->L2Data.size = r.ecx >> 16;
      p->L2Data.associativity = associativityTable[(r.ecx >> 12) & 0xF];
      p->L2Data.linesPerTag = (r.ecx >> 8) & 0xF;
      p->L2Data.lineSize = r.ecx & 0xFF;
    } else if (intel) {
      // Replaces whatever leaf 2 put into L2Data. ECX 0x01006040 gives 256 KBytes, code 6 for 8
      // ways and 64-byte lines. Lines per tag are set to 1 here, not read from the register, so a
      // 2 from a sectored leaf 2 descriptor does not survive.
      p->L2Data.size = r.ecx >> 16;
      p->L2Data.associativity = associativityTable[(r.ecx >> 12) & 0xF];
      p->L2Data.lineSize = r.ecx & 0xFF;
      p->L2Data.linesPerTag = 1;
    }
    break;
  // Unlike the second-level leaf, this one gives the number of ways directly, so no table is used.
  // Other vendors are skipped, which keeps the first-level geometry found through leaf 2.
  case LEAF_EXT_L1:
    if (amd) {
      SetTLB(&p->L1DataLargeTLB, r.eax >> 24, (r.eax >> 16) & 0xFF);
      SetTLB(&p->L1CodeLargeTLB, (r.eax >> 8) & 0xFF, r.eax & 0xFF);
      SetTLB(&p->L1DataTLB, r.ebx >> 24, (r.ebx >> 16) & 0xFF);
      SetTLB(&p->L1CodeTLB, (r.ebx >> 8) & 0xFF, r.ebx & 0xFF);
      CacheInfo *caches[2] = {&p->L1Data, &p->L1Code};
      // ECX describes the data cache and EDX the code cache in the same layout, so one loop
      // decodes both. The word 0x40020140 means 64 KBytes, 2 ways, 1 line per tag and 64-byte
      // lines.
      uint32_t words[2] = {r.ecx, r.edx};
      for (int i = 0; i < 2; i++) {
        caches[i]->size = words[i] >> 24;
        caches[i]->associativity = (words[i] >> 16) & 0xFF;
        caches[i]->linesPerTag = (words[i] >> 8) & 0xFF;
        caches[i]->lineSize = words[i] & 0xFF;
      }
    }
    break;
  case LEAF_EXT_FEATURES:
    if (amd) {
      p->amdStepping = r.eax & 0xF;
      p->amdModel = (r.eax >> 4) & 0xF;
      p->amdFamily = (r.eax >> 8) & 0xF;
      // Here the extended model counts only for base family 15, while ReadLeaf1 also applies it to
      // family 6.
      if (p->amdFamily == 15) {
        p->amdModel = (unsigned char)(p->amdModel + 16 * ((r.eax >> 16) & 0xF));
        p->amdFamily = (unsigned char)(15 + ((r.eax >> 20) & 0xFF));
      }
      p->extAMDFeatures = r.edx;
    } else {
      // Each vendor other than AMD lands here, not just Intel. This keeps extAMDFeatures, and with
      // it the 3DNow tests, free of bits that another vendor may define differently.
      p->extIntelFeatures = r.edx;
    }
    break;
  default:
    if (leaf >= LEAF_EXT_BRAND_FIRST && leaf <= LEAF_EXT_BRAND_LAST) {
      // Leaf 0x80000003 starts at offset 16. The three leaves fill bytes 0 to 47 in whatever order
      // they are read, leaving the 49th for the terminator.
      char *out = p->brandString + 16 * (leaf - LEAF_EXT_BRAND_FIRST);
      CopyRegisterText(out, r.eax);
      CopyRegisterText(out + 4, r.ebx);
      CopyRegisterText(out + 8, r.ecx);
      CopyRegisterText(out + 12, r.edx);
    }
    break;
  }
}

void GetCPUInfo(CPUINFO *pCPUInfo, CI_BOOL getSpeed) {
  // The tables must exist before ReadLeaf2, which finds each descriptor's geometry through
  // cacheTranslators.
  if (!tablesBuilt) BuildTables();
  // The code below writes only what the processor reports, so this clearing is what makes an
  // absent item read as zero rather than as leftovers from an earlier use of the record.
  memset(pCPUInfo, 0, sizeof(*pCPUInfo));

  if (!HasCPUID()) {
    pCPUInfo->family = GetFamily();
    pCPUInfo->fpu = GetFPU(pCPUInfo->family);
    // The FPU bit is set by hand in both feature words so that HasFPU says yes, in line with the
    // fpu field set above.
    pCPUInfo->features |= FEATURE_FPU;
    pCPUInfo->extAMDFeatures |= FEATURE_FPU;
    if (getSpeed) pCPUInfo->clockspeed = GetClockSpeed();
    pCPUInfo->logicalCPUs = 1;
    return;
  }

  Registers r;
  CPUID(&r, 0);
  pCPUInfo->maxInput = r.eax;
  // The vendor text is spread over EBX, EDX and ECX in that order, not the order of the register
  // names: "Genu", "ineI", "ntel".
  CopyRegisterText(pCPUInfo->vendorID, r.ebx);
  CopyRegisterText(pCPUInfo->vendorID + 4, r.edx);
  CopyRegisterText(pCPUInfo->vendorID + 8, r.ecx);
  pCPUInfo->vendorID[12] = 0;

  if (pCPUInfo->maxInput >= 3) {
    CPUID(&r, 3);
    // Holds the lower 64 bits of the serial number, with EDX as the upper half. It is read
    // whenever leaf 3 exists, whatever the serial feature bit says.
    pCPUInfo->serial = ((uint64)r.edx << 32) | r.ecx;
  }
  // Has to run before the extended leaves, whose cache and TLB figures are meant to replace those
  // derived from descriptors.
  if (pCPUInfo->maxInput >= 2) ReadLeaf2(pCPUInfo);
  if (pCPUInfo->maxInput >= 1) ReadLeaf1(pCPUInfo);

  CPUID(&r, LEAF_EXT_BASE);
  // A processor with extended leaves answers with the highest one, which has bit 31 set. Without
  // that bit the answer is no leaf number, and no extended leaf is read.
  if (r.eax & LEAF_EXT_BASE) {
    pCPUInfo->maxExtInput = r.eax;
    CI_BOOL amd = !strncmp(pCPUInfo->vendorID, "AuthenticAMD", 12);
    CI_BOOL intel = !strncmp(pCPUInfo->vendorID, "GenuineIntel", 12);
    // Leaves above the cache leaf are not decoded, so a maximum of 0x80000008 is cut to
    // 0x80000006. A maximum of 0x80000004 stays and the walk begins with the brand text; with
    // 0x80000000 the loop does not run at all.
    unsigned int top = pCPUInfo->maxExtInput < LEAF_EXT_L2 ? pCPUInfo->maxExtInput : LEAF_EXT_L2;
    for (unsigned int leaf = top; leaf >= LEAF_EXT_FEATURES; leaf--) ReadExtendedLeaf(pCPUInfo, leaf, amd, intel);
  } else {
    pCPUInfo->maxExtInput = LEAF_EXT_BASE;
  }
  pCPUInfo->brandString[48] = 0;

  // SSE includes the extended MMX instructions, so the AMD bit is set for any vendor and HasMMXExt
  // needs to look at one word only.
  if (pCPUInfo->features & FEATURE_SSE) pCPUInfo->extAMDFeatures |= AMD_MMX_EXT;
  // The count from leaf 1 is meaningful only with the HTT bit, so without it the record says one
  // logical processor.
  if (!(pCPUInfo->features & FEATURE_HTT)) pCPUInfo->logicalCPUs = 1;
  // The mask leaves out bits 22, 29, 30 and 31, so bits with another meaning in leaf 1 cannot make
  // HasMMXExt, Is64Bit or the 3DNow tests say yes.
  pCPUInfo->extAMDFeatures |= pCPUInfo->features & AMD_SHARED_FEATURES;
  if (getSpeed) pCPUInfo->clockspeed = GetClockSpeed();
}

// ---- feature tests

static CI_BOOL Bit(uint32_t word, int bit) { return (word >> bit) & 1; }

// These tests only read the record and never ask the processor, so it must have been filled by
// GetCPUInfo first; a zeroed one answers no throughout.
CI_BOOL HasFPU(const CPUINFO *p) { return Bit(p->features, 0); }
CI_BOOL HasMMX(const CPUINFO *p) { return Bit(p->features, 23); }
CI_BOOL HasMMXExt(const CPUINFO *p) { return Bit(p->extAMDFeatures, 22); }
// Bits 30 and 31 can come only from the AMD branch of ReadExtendedLeaf, so both 3DNow tests say no
// for other vendors.
CI_BOOL Has3DNow(const CPUINFO *p) { return Bit(p->extAMDFeatures, 31); }
CI_BOOL Has3DNowExt(const CPUINFO *p) { return Bit(p->extAMDFeatures, 30); }
CI_BOOL HasSSE(const CPUINFO *p) { return Bit(p->features, 25); }
CI_BOOL HasSSE2(const CPUINFO *p) { return Bit(p->features, 26); }
CI_BOOL HasSSE3(const CPUINFO *p) { return Bit(p->extFeatures, 0); }
CI_BOOL HasSSSE3(const CPUINFO *p) { return Bit(p->extFeatures, 9); }
CI_BOOL HasSSE4_1(const CPUINFO *p) { return Bit(p->extFeatures, 19); }
CI_BOOL HasSSE4_2(const CPUINFO *p) { return Bit(p->extFeatures, 20); }
// Repeats the processor's flag and does not prove more than one logical processor; logicalCPUs
// holds the count.
CI_BOOL HasHTT(const CPUINFO *p) { return Bit(p->features, 28); }
// Check this before using the serial field, which is filled whenever leaf 3 exists.
CI_BOOL HasSerial(const CPUINFO *p) { return Bit(p->features, 18); }
// The long mode bit is stored in one of two words depending on the vendor, so both are looked at.
// Each operand is 0 or 1, which makes the bitwise or a proper truth value.
CI_BOOL Is64Bit(const CPUINFO *p) { return Bit(p->extIntelFeatures, 29) | Bit(p->extAMDFeatures, 29); }

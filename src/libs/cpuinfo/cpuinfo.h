// cpuinfo.h: identification of the x86 processor: the record that
// GetCPUInfo fills from the identification instruction (vendor, family and
// model, feature words, brand string, serial, cache and TLB geometry), the
// feature tests over it and the constant tables that decode it.
// The record belongs to the caller; the lookup tables are built once.
#pragma once

#include <stdint.h>

// ---- types

typedef unsigned char CI_BOOL;
typedef uint64_t uint64;

typedef struct {
  uint32_t eax, ebx, ecx, edx;
} Registers;

typedef struct {
  uint32_t entries;
  uint32_t associativity;  // ways; 255 fully associative, 0 none or unknown
} TLBInfo;

typedef struct {
  uint32_t lineSize;       // bytes
  uint32_t linesPerTag;
  uint32_t associativity;  // ways; 255 fully associative
  uint32_t size;           // KBytes; thousands of micro-operations for a trace cache
} CacheInfo;

typedef struct {
  unsigned char descriptor;
  const char *string;
} Descriptor;

// The kinds of a translated descriptor byte: which record field it sets.
enum {
  L1CODELARGETLB,
  L1DATALARGETLB,
  L1CODETLB,
  L1CODETLBANDLARGE,
  L1DATATLB,
  L1DATATLBANDLARGE,
  L2CODELARGETLB,
  L2DATALARGETLB,
  L2CODETLB,
  L2DATATLB,
  L1CODE,
  L1CODETRACE,
  L1DATA,
  L2DATA,
  L3DATA
};

typedef struct {
  unsigned char descriptor;
  unsigned char type;
  TLBInfo tlbInfo;
  CacheInfo cacheInfo;
} Translate;

#define CPUINFO_MAX_DESCRIPTORS 64

typedef struct {
  unsigned char family;
  unsigned char fpu;
  unsigned char model;
  unsigned char amdFamily;
  unsigned char amdModel;
  unsigned char amdStepping;
  unsigned char stepping;
  unsigned char type;
  unsigned char brandIndex;
  unsigned char CLFLUSH;
  unsigned char logicalCPUs;
  unsigned char APICID;
  uint32_t features;
  uint32_t extFeatures;
  uint32_t extIntelFeatures;
  uint32_t extAMDFeatures;
  uint32_t maxInput;
  uint32_t maxExtInput;
  uint32_t clockspeed;
  uint64 serial;
  char vendorID[13];
  char brandString[49];
  unsigned char cacheDescriptors[CPUINFO_MAX_DESCRIPTORS];
  CI_BOOL traceCache;
  TLBInfo L1CodeLargeTLB;
  TLBInfo L1DataLargeTLB;
  TLBInfo L1CodeTLB;
  TLBInfo L1DataTLB;
  TLBInfo L2CodeLargeTLB;
  TLBInfo L2DataLargeTLB;
  TLBInfo L2CodeTLB;
  TLBInfo L2DataTLB;
  CacheInfo L1Code;
  CacheInfo L1Data;
  CacheInfo L2Data;
  CacheInfo L3Data;
} CPUINFO;

// ---- constant tables

#define CI_CACHE_TRANSLATIONS 61
#define CI_CACHE_DESCRIPTORS 52
#define CI_BRAND_DESCRIPTORS 16

extern const Translate cacheTranslations[CI_CACHE_TRANSLATIONS];
extern const Descriptor cacheDescriptors[CI_CACHE_DESCRIPTORS];
extern const Descriptor brandDescriptors[CI_BRAND_DESCRIPTORS];
extern const char *const typeStrings[4];
extern const unsigned char associativityTable[16];

// Built once by BuildTables, indexed by descriptor byte or brand index.
extern const char *descriptorStrings[256];
extern const char *brandStrings[256];
extern const Translate *cacheTranslators[256];

// ---- identification

// Fills the record from zero. With getSpeed the clock rate is measured too,
// which blocks the caller for 1.5 seconds.
void GetCPUInfo(CPUINFO *pCPUInfo, CI_BOOL getSpeed);
CI_BOOL HasCPUID(void);
void CPUID(Registers *pRegs, unsigned int index);
uint64 RDTSC(void);
unsigned char GetFamily(void);
unsigned char GetFPU(unsigned char family);
CI_BOOL Is8086(void);
CI_BOOL Is80286(void);
CI_BOOL Is80386(void);
uint32_t GetClockSpeed(void);
void Sleep(unsigned int dwMilliseconds);
void BuildTables(void);
void TranslateDescriptor(CPUINFO *pCPUInfo, unsigned char a);
// Stores the descriptor bytes of one leaf 2 register at *desc (never past
// the record's 64 bytes) and advances *desc.
void StoreDescriptors(CPUINFO *pCPUInfo, unsigned int d, unsigned char **desc);

// ---- feature tests over a filled record

CI_BOOL HasFPU(const CPUINFO *pCPUInfo);
CI_BOOL HasMMX(const CPUINFO *pCPUInfo);
CI_BOOL HasMMXExt(const CPUINFO *pCPUInfo);
CI_BOOL Has3DNow(const CPUINFO *pCPUInfo);
CI_BOOL Has3DNowExt(const CPUINFO *pCPUInfo);
CI_BOOL HasSSE(const CPUINFO *pCPUInfo);
CI_BOOL HasSSE2(const CPUINFO *pCPUInfo);
CI_BOOL HasSSE3(const CPUINFO *pCPUInfo);
CI_BOOL HasSSSE3(const CPUINFO *pCPUInfo);
CI_BOOL HasSSE4_1(const CPUINFO *pCPUInfo);
CI_BOOL HasSSE4_2(const CPUINFO *pCPUInfo);
CI_BOOL HasHTT(const CPUINFO *pCPUInfo);
CI_BOOL HasSerial(const CPUINFO *pCPUInfo);
CI_BOOL Is64Bit(const CPUINFO *pCPUInfo);

// ---- the identification source

// Where HasCPUID and CPUID take their answers: the processor itself unless a
// source is set (tests replay recorded processors through one). NULL restores
// the processor.
typedef struct {
  CI_BOOL (*hasCPUID)(void);
  void (*cpuid)(Registers *pRegs, unsigned int index);
} CPUIDSource;
void SetCPUIDSource(const CPUIDSource *source);

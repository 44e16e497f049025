// com_util.h: small services of the engine core: the wildcard filters of
// the listing commands, info strings printed as a table, the calendar
// clock, the voice-target test and random bytes. Declarations only.
#pragma once

#include "br_types.h"

// Broken-down local time, with the meanings of the POSIX fields.
typedef struct brtime_s {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;
  int tm_mon;  // 0..11
  int tm_year; // years since 1900
  int tm_wday;
  int tm_yday;
  int tm_isdst;
} brtime_t;

#define MAX_FILTER_RUN 1024 // a literal run after '*', terminator included

// 1 when name matches filter ('*', '?' and '[...]' classes); a filter also
// matches every name that begins with a match.
int Com_Filter(const char *filter, const char *name, int casesensitive);
// The same for paths: ':' and '\' count as '/', and at most 63 characters
// of each side are compared.
int Com_FilterPath(const char *filter, const char *name, int casesensitive);
// The first occurrence of str2 in str1, or null; "" answers str1.
const char *Com_StringContains(const char *str1, const char *str2, int casesensitive);

void Info_Print(const char *s);
// Seconds since 1970; fills qtime with the local time when given.
int Com_RealTime(brtime_t *qtime);
brboolean Com_IsVoipTarget(const uint8_t *voipTargets, int voipTargetsSize, int clientNum);

// System random bytes, falling back (with a warning) to a weak generator.
void Com_RandomBytes(byte *string, int len);
// System random bytes only: brfalse, with nothing usable in string, when
// the system cannot deliver. For secrets (keys, challenges).
brboolean Com_RandomBytesStrict(byte *string, int len);

// The source both draw on (Sys_RandomBytes unless replaced); replaceable so
// that a failing system source can be exercised. Null restores the default.
typedef brboolean (*randomSource_t)(byte *string, int len);
void Com_SetRandomSource(randomSource_t source);

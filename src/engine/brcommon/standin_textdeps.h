// standin_textdeps.h: STAND-IN declarations of the text utilities the
// console variables use (info strings, foreign-character cleaning, wildcard
// filters) until the real ones land; removed when they do.
#pragma once

#include "br_types.h"

void Info_SetValueForKey(char *s, const char *key, const char *value);
void Info_SetValueForKey_Big(char *s, const char *key, const char *value);
const char *Com_ClearForeignCharacters(const char *str);
int Com_Filter(const char *filter, const char *name, int casesensitive);

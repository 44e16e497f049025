// trans_local.h: the translation layer's inside, for its own files and its
// tests: language choice and a reset that forgets every catalogue.
#pragma once

#include "brcommon.h"
#include "catalogue/catalogue.h"

// The loaded engine-catalogue language that best matches `lang`, or English
// (with a warning) when none matches.
catLanguage_t Trans_ReturnLanguage(const char *lang);
// Forgets the catalogues and turns translation off, so that Trans_Init can
// run again (tests only).
void Trans_Reset(void);

// translate.h: message translation. Engine texts pass through Trans_Gettext
// before printing; game texts through the *Game forms. Every answer lives
// in one shared buffer until the next translation call (copy it to keep
// it); with no catalogue loaded each answers its argument unchanged.
#pragma once

#include "br_types.h"

#define TRANS_BUFFER_SIZE 1024  // translations are cut to 1023 bytes

void Trans_Init(void);
const char *Trans_Gettext(const char *msgid);
const char *Trans_GettextGame(const char *msgid);
const char *Trans_Pgettext(const char *ctxt, const char *msgid);
const char *Trans_PgettextGame(const char *ctxt, const char *msgid);
const char *Trans_GettextPlural(const char *msgid, const char *msgid_plural, int num);
const char *Trans_GettextGamePlural(const char *msgid, const char *msgid_plural, int num);
// The handler of "updatelanguage".
void Trans_UpdateLanguage_f(void);

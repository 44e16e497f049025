// translate.cpp: message translation for the engine and the game modules.
// Loads the PO catalogues of "translation/client" and "translation/game"
// once at start-up, chooses the language from the setting "language" (or
// the system locale), and answers lookups into one shared 1024-byte buffer.
// Owns the two catalogue managers, the active dictionaries and that buffer.
// Main thread only; never raises an error while a catalogue object is on
// the stack (files are read whole first, then parsed).
#include "trans_local.h"

#include "findlocale/findlocale.h"

#include <stdio.h>
#include <string.h>

#define TRANS_LIST_SIZE 1024  // trans_languages and trans_encodings
#define TRANS_CODE_CHARS 5    // of a catalogue's file name, before its first '.'
#define TRANS_CHARSET "UTF-8"
#define TRANS_CLIENT_DIR "translation/client"
#define TRANS_GAME_DIR "translation/game"

// ---- state

static cvar_t *language;
static cvar_t *language_debug;
static cvar_t *trans_languages;
static cvar_t *trans_encodings;

static char gettextbuffer[TRANS_BUFFER_SIZE];
static bool enabled;

// Made on first use and kept to the very end, so that a message printed
// while the process exits still finds them.
static catManager_t &Manager(void) {
  static catManager_t *m = new catManager_t(TRANS_CHARSET);
  return *m;
}
static catManager_t &ManagerGame(void) {
  static catManager_t *m = new catManager_t(TRANS_CHARSET);
  return *m;
}
static catDictionary_t &Dict(void) {
  static catDictionary_t *d = new catDictionary_t();
  return *d;
}
static catDictionary_t &DictGame(void) {
  static catDictionary_t *d = new catDictionary_t();
  return *d;
}

// ---- lookups

// Copies the answer into the shared buffer, cut to its size; the message
// itself may already be that buffer (a translation passed back in).
static const char *Answer(const char *translated, const char *msgid) {
  const char *src = translated ? translated : msgid;
  size_t len = strlen(src);
  if (len > sizeof(gettextbuffer) - 1) len = sizeof(gettextbuffer) - 1;
  memmove(gettextbuffer, src, len);
  gettextbuffer[len] = 0;
  return gettextbuffer;
}

const char *Trans_Gettext(const char *msgid) {
  if (!enabled || !msgid) return msgid;
  return Answer(Dict().Translate(msgid), msgid);
}

const char *Trans_GettextGame(const char *msgid) {
  if (!enabled || !msgid) return msgid;
  return Answer(DictGame().Translate(msgid), msgid);
}

const char *Trans_Pgettext(const char *ctxt, const char *msgid) {
  if (!enabled || !msgid) return msgid;
  return Answer(Dict().TranslateCtxt(ctxt ? ctxt : "", msgid), msgid);
}

const char *Trans_PgettextGame(const char *ctxt, const char *msgid) {
  if (!enabled || !msgid) return msgid;
  return Answer(DictGame().TranslateCtxt(ctxt ? ctxt : "", msgid), msgid);
}

static const char *Plural(const catDictionary_t &dict, const char *msgid, const char *msgid_plural, int num) {
  const char *untranslated = num == 1 ? msgid : msgid_plural;
  if (!enabled || !msgid || !msgid_plural) return untranslated;
  // counts are unsigned in the plural rules, as in the C they come from
  return Answer(dict.TranslatePlural(msgid, msgid_plural, (unsigned long)num), untranslated);
}

const char *Trans_GettextPlural(const char *msgid, const char *msgid_plural, int num) {
  return Plural(Dict(), msgid, msgid_plural, num);
}

const char *Trans_GettextGamePlural(const char *msgid, const char *msgid_plural, int num) {
  return Plural(DictGame(), msgid, msgid_plural, num);
}

// ---- language choice

// The name people know a language by; its code when it has none.
static std::string ShownName(const catLanguage_t &lang) {
  const char *name = Cat_LanguageName(lang);
  return name[0] ? std::string(name) : lang.Code();
}

catLanguage_t Trans_ReturnLanguage(const char *lang) {
  catLanguage_t wanted = Cat_LanguageFromEnv(lang);
  catLanguage_t best;
  int bestScore = 0;
  for (const catLanguage_t &l : Manager().Languages()) {
    int score = Cat_LanguageMatch(wanted, l);
    if (score > bestScore) {
      bestScore = score;
      best = l;
    }
  }
  if (bestScore > 0) return best;

  // The name is copied out before the warning is translated: both share
  // the one buffer.
  char name[TRANS_BUFFER_SIZE];
  const char *known = wanted.Valid() ? Cat_LanguageName(wanted) : "";
  Br_strncpyz(name, known[0] ? known : Trans_Gettext("Unknown Language"), sizeof(name));
  Com_Printf(Trans_Gettext("^3WARNING:^7 Language \"%s\" (%s) not found. Default to \"English\" (en)\n"), name, lang);
  return Cat_LanguageFromEnv("en");
}

static catLanguage_t ChooseLanguage(void) {
  catLanguage_t chosen = Trans_ReturnLanguage(language->string);
  Dict() = Manager().Dictionary(chosen);
  DictGame() = ManagerGame().Dictionary(chosen);
  return chosen;
}

void Trans_UpdateLanguage_f(void) {
  if (!enabled) return;
  catLanguage_t chosen = ChooseLanguage();
  char name[TRANS_BUFFER_SIZE];
  Br_strncpyz(name, ShownName(chosen).c_str(), sizeof(name));
  Com_Printf(Trans_Gettext("Switched language to %s\n"), name);

  // Only the client has this setting; a dedicated server has nothing to
  // follow the keyboard, and a user-made variable of that name is no client's.
  int flags = Cvar_Flags("cl_consoleKeys");
  if (flags == -1 || (flags & CVF_USER_MADE)) return;
  cvar_t *keys = Cvar_Get("cl_consoleKeys", "", 0);
  Z_Free(keys->resetString);
  keys->resetString = CopyString(Trans_Gettext("~ ` 0x7e 0x60"));
}

// ---- start-up

static void LogToStderr(const char *text) {
  if (language_debug && language_debug->integer) fprintf(stderr, "tinygettext: %s\n", text);
}

// The language code of a catalogue: its file name up to the first '.',
// at most TRANS_CODE_CHARS characters.
static void CodeFromName(const char *name, char *code, int size) {
  int n = 0;
  while (name[n] && name[n] != '.' && n < TRANS_CODE_CHARS && n < size - 1) {
    code[n] = name[n];
    n++;
  }
  code[n] = 0;
}

static void LoadCatalogue(catManager_t &manager, const char *dir, const char *name, const char *errorText) {
  void *buffer = nullptr;
  int len = FS_ReadFile(va("%s/%s", dir, name), &buffer);
  if (len <= 0) {
    if (buffer) FS_FreeFile(buffer);
    Com_Printf(Trans_Gettext(errorText), name);
    return;
  }
  char code[TRANS_CODE_CHARS + 1];
  CodeFromName(name, code, sizeof(code));
  manager.AddPO(name, (const char *)buffer, (size_t)len, Cat_LanguageFromEnv(code));
  FS_FreeFile(buffer);
}

static void DetectLanguage(void) {
  FL_Locale *locale = nullptr;
  FL_FindLocale(&locale, FL_MESSAGES);
  if (locale && locale->lang && locale->lang[0] && locale->country && locale->country[0]) {
    Cvar_Set("language", va("%s%s%s", locale->lang, "_", locale->country));
  } else {
    Cvar_Set("language", "en");
  }
  FL_FreeLocale(&locale);
}

void Trans_Init(void) {
  language = Cvar_Get("language", "", CVF_ARCHIVED);
  language_debug = Cvar_Get("language_debug", "0", CVF_ARCHIVED);
  trans_languages = Cvar_Get("trans_languages", "", CVF_READ_ONLY);
  trans_encodings = Cvar_Get("trans_encodings", "", CVF_READ_ONLY);
  Cat_SetLogFunction(LogToStderr);

  if (!language->string[0]) DetectLanguage();

  int count = 0;
  char **names = FS_ListFiles(TRANS_CLIENT_DIR, ".po", &count);
  for (int i = 0; i < count; i++) {
    LoadCatalogue(Manager(), TRANS_CLIENT_DIR, names[i], "^1ERROR: Could not open client translation: %s\n");
    LoadCatalogue(ManagerGame(), TRANS_GAME_DIR, names[i], "^1ERROR: Could not open game translation: %s\n");
  }
  FS_FreeFileList(names);

  char langList[TRANS_LIST_SIZE] = "", encList[TRANS_LIST_SIZE] = "";
  std::vector<catLanguage_t> loaded = Manager().Languages();
  for (const catLanguage_t &l : loaded) {
    Br_strcat(langList, sizeof(langList), va("\"%s\" ", ShownName(l).c_str()));
    Br_strcat(encList, sizeof(encList),
              va("\"%s%s%s\" ", l.language.c_str(), l.country.empty() ? "" : "_", l.country.c_str()));
  }
  Cvar_Set("trans_languages", langList);
  Cvar_Set("trans_encodings", encList);

  Com_Printf(Trans_Gettext("Loaded %lu language(s)\n"), (unsigned long)loaded.size());
  Cmd_AddCommand("updatelanguage", Trans_UpdateLanguage_f);
  if (loaded.empty()) return;

  ChooseLanguage();
  enabled = true;
}

void Trans_Reset(void) {
  enabled = false;
  Manager().Clear();
  ManagerGame().Clear();
  Dict() = catDictionary_t();
  DictGame() = catDictionary_t();
  Cmd_RemoveCommand("updatelanguage");
}

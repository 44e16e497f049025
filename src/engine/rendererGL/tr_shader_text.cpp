// tr_shader_text.cpp: the material text store (every script file's text in
// one hunk block, indexed by statement name), the lookup tables the scripts
// define, the guide store and guide expansion, the expression compiler, the
// "shaderexp" bench and the run-time material texts.
// Owns: the two stores and their indexes, the table hash, the guide
// expansion buffer and the run-time list. Script and guide files come from
// packs of any server: every walk is bounded by the text's end, every copy
// by its buffer, and a malformed file is skipped with a warning, never
// trusted. Main thread only.
#include "tr_local.h"

// ---- state
static char *s_shaderText;
// Each bucket is a NULL-terminated array of pointers into s_shaderText, in store order. A pointer
// stands just before the statement's name, so a lookup reads that name again to tell apart names
// that share a bucket. The pointers hold as long as the text does not move.
static char **shaderTextHashTable[SHADER_TEXT_HASH_SIZE];
static char *s_guideText;
// Built like the material index: each pointer stands just after the word guide or inlineGuide, so
// the next word read is the guide's name.
static char **guideTextHashTable[GUIDE_TEXT_HASH_SIZE];
// Chains linked through next, with the newest record at the head. A name is entered once, because
// the generator drops a table whose name is already here.
shaderTable_t *shaderTableHashTable[SHADER_TABLE_HASH_SIZE];
// Head of a singly linked list whose entries and texts come from ri.Z_Malloc. New entries go to
// the tail, and RE_LoadDynamicShader frees them one at a time or all together.
dynamicshader_t *dshader;

// CreateShaderByGuide returns a pointer to this buffer, so an expansion is good until the next
// call, which empties it before doing anything else.
static char guideExpansion[GUIDE_EXPANSION_CHARS];
// Names from the guide's definition, paired by index with the words in shaderParms: guideParms[i]
// is what gets replaced, shaderParms[i] is what replaces it.
static char guideParms[MAX_GUIDE_PARAMETERS][MAX_GUIDE_PARAMETER_CHARS];
static char shaderParms[MAX_GUIDE_PARAMETERS][MAX_GUIDE_PARAMETER_CHARS];

// ---- name hash

int generateHashValue(const char *fname, int size) {
  // Unsigned, so that the sum of a long name wraps in a defined way instead of overflowing a
  // signed int.
  uint32_t sum = 0;
  for (int i = 0; fname[i]; i++) {
    // The cast gives bytes above 127 the same negative value whether plain char is signed or not,
    // so a name lands in the same bucket on each platform.
    int letter = (signed char)fname[i];
    if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
    // Hashing stops at the first dot, so "a" and "a.tga" share a bucket. Callers still compare
    // whole names afterwards.
    if (letter == '.') break;
    if (letter == '\\') letter = '/';
    sum += (uint32_t)((int32_t)letter * (i + 119));
  }
  const int32_t hash = (int32_t)sum;
  // The mask works as a modulus when size is a power of two. For "a" the sum is 97 * 119 = 11543;
  // XOR with 11543 >> 10 = 11 gives 11548, and a size of 1024 leaves bucket 284. "A" gives the
  // same, being lowered first.
  return (int)((hash ^ (hash >> 10) ^ (hash >> 20)) & (size - 1));
}

// ---- bucket arrays shared by both stores

// One hunk block: bucket i gets counts[i] + 1 slots, the last one the
// terminator (the hunk is zero-filled).
static void AllocBuckets(char ***table, const int *counts, int size) {
  int total = 0;
  for (int i = 0; i < size; i++) total += counts[i];
  // The extra size slots are the terminators. With counts {2, 0, 1} the block holds 3 + 3 = 6
  // pointers, and the buckets begin at slots 0, 3 and 4; the empty one is a lone NULL.
  char **block = (char **)ri.Hunk_Alloc((int)(sizeof(char *) * (size_t)(total + size)), h_low);
  for (int i = 0; i < size; i++) {
    table[i] = block;
    block += counts[i] + 1;
  }
}

// Reads "(" words ")" of a guide use or definition; false when either
// parenthesis is missing (the word found is printed by the caller's rule).
static brboolean SkipParenthesised(char **p, char *found, int foundSize) {
  const char *token = COM_ParseExt2(p, brtrue);
  if (strcmp(token, "(")) {
    Br_strncpyz(found, token, foundSize);
    return brfalse;
  }
  for (;;) {
    token = COM_ParseExt2(p, brtrue);
    if (!token[0]) {
      // Running out of text leaves found empty, while a missing "(" leaves the offending word in
      // it. On success found is not written.
      found[0] = 0;
      return brfalse;
    }
    if (!strcmp(token, ")")) return brtrue;
  }
}

// ---- lookup tables

static void GeneratePermanentShaderTable(char **text) {
  // Scratch copies: the table has to be read to its end even when it is then dropped, so hunk
  // memory is taken after that decision. Being static they keep their old contents, hence the
  // memset; old floats are harmless because numValues restarts at 0.
  static shaderTable_t table;
  static float values[FUNCTABLE_SIZE];
  memset(&table, 0, sizeof(table));
  Br_strncpyz(table.name, COM_ParseExt2(text, brtrue), sizeof(table.name));
  const int hash = generateHashValue(table.name, SHADER_TABLE_HASH_SIZE);
  shaderTable_t *existing = shaderTableHashTable[hash];
  while (existing && Br_stricmp(existing->name, table.name)) existing = existing->next;

  // Braces are counted because the values sit in an inner pair. For "{ snap { 0, 1 } }" depth runs
  // 1, 2, 1, 0 and reading ends on the last brace with two values.
  int depth = 0, numValues = 0;
  brboolean full = brfalse;
  for (;;) {
    const char *token = COM_ParseExt2(text, brtrue);
    if (!token[0]) break;
    if (!Br_stricmp(token, "snap")) table.snap = brtrue;
    else if (!Br_stricmp(token, "clamp")) table.clamp = brtrue;
    else if (!strcmp(token, "{")) depth++;
    else if (!strcmp(token, "}")) depth--;
    else if (!strcmp(token, ",")) {
    } else if (numValues < FUNCTABLE_SIZE) {
      values[numValues++] = (float)atof(token);
    } else if (!full) {
      // Values past the limit are still read and dropped, so the caller's position ends up behind
      // the table; full keeps the warning to one per table.
      ri.Printf(PRINT_WARNING, "WARNING: FUNCTABLE_SIZE hit\n");
      full = brtrue;
    }
    // Tested after each word, so a word standing before the first "{" ends the table at once, with
    // depth still 0.
    if (depth <= 0) break;
  }

  if (existing) return;  // the one nearer the store's start (the later-listed file) wins
  ri.Printf(PRINT_DEVELOPER, "...generating '%s'\n", table.name);
  if (tr.numTables >= MAX_SHADER_TABLES) {
    ri.Printf(PRINT_WARNING, "WARNING: GeneratePermanentShaderTables - MAX_SHADER_TABLES hit\n");
    return;
  }
  shaderTable_t *record = (shaderTable_t *)ri.Hunk_Alloc(sizeof(shaderTable_t), h_low);
  *record = table;
  // The index is the record's place in tr.shaderTables. GetOpType stores it as the operation's
  // value, so a compiled expression refers to its table by this number.
  record->index = (uint16_t)tr.numTables;
  record->numValues = (uint16_t)numValues;
  // An empty table still gets room for one float, so the hunk is not asked for zero bytes.
  record->values = (float *)ri.Hunk_Alloc((int)(sizeof(float) * (size_t)(numValues ? numValues : 1)), h_low);
  memcpy(record->values, values, sizeof(float) * (size_t)numValues);
  tr.shaderTables[tr.numTables++] = record;
  record->next = shaderTableHashTable[hash];
  shaderTableHashTable[hash] = record;
}

// The bucket is chosen by a hash that ignores case and stops at a dot, but the match is on the
// whole name, ignoring case. NULL tells GetOpType to try the built-in words.
static shaderTable_t *FindShaderTable(const char *name) {
  for (shaderTable_t *t = shaderTableHashTable[generateHashValue(name, SHADER_TABLE_HASH_SIZE)]; t; t = t->next)
    if (!Br_stricmp(t->name, name)) return t;
  return NULL;
}

// ---- the material text store

// Syntax check of one script file: every statement must be complete.
static brboolean ShaderFileSyntaxIsGood(char *text) {
  char *p = text;
  char found[MAX_TOKEN_CHARS];
  for (;;) {
    const char *token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) return brtrue;
    const brboolean isTable = (brboolean)!Br_stricmp(token, "table");
    const brboolean isGuide = (brboolean)!Br_stricmp(token, "guide");
    if (isTable || isGuide) {
      if (!COM_ParseExt2(&p, brtrue)[0]) return brtrue;
    }
    // A guide use has the form "guide name template ( words )" and no braced body, so it is
    // complete at its closing parenthesis.
    if (isGuide) {
      if (!COM_ParseExt2(&p, brtrue)[0]) return brfalse;
      if (!SkipParenthesised(&p, found, sizeof(found))) return brfalse;
      continue;
    }
    // A table's name was read above, and for a material the first word was the name, so both forms
    // must now show their opening brace.
    token = COM_ParseExt2(&p, brtrue);
    if (strcmp(token, "{")) return brfalse;
    // The opening brace is already consumed, so the skip starts at depth 1 and fails if the text
    // ends before the matching brace.
    if (!SkipBracedSection_Depth(&p, 1)) return brfalse;
  }
}

// The counting (file == false) and filing passes over the store; both stop
// at the same malformed guide use, so every bucket gets what it counted.
static void IndexShaderText(int *counts, brboolean file) {
  char *p = s_shaderText;
  for (;;) {
    // Kept from before the first word is read, because for a material that word is the name the
    // lookup must read again.
    char *before = p;
    const char *token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) return;
    if (!Br_stricmp(token, "table")) {
      // Tables are built in the filing pass alone; the counting pass steps over the name and body.
      // Building in both would read each table twice for nothing.
      if (file) {
        GeneratePermanentShaderTable(&p);
      } else {
        COM_ParseExt2(&p, brtrue);
        SkipBracedSection(&p);
      }
      continue;
    }
    if (!Br_stricmp(token, "guide")) {
      // A guide use is filed under its own name, the word after the keyword, so the pointer is
      // taken here and not at the keyword.
      char *afterGuide = p;
      token = COM_ParseExt2(&p, brtrue);
      const int hash = generateHashValue(token, SHADER_TEXT_HASH_SIZE);
      if (file) {
        // Takes the first free slot, which keeps the bucket in store order, so the statement
        // nearest the store's start is found first. A free slot exists because the counting pass
        // made the same walk.
        char **slot = shaderTextHashTable[hash];
        while (*slot) slot++;
        *slot = afterGuide;
      } else {
        counts[hash]++;
      }
      COM_ParseExt2(&p, brtrue);
      token = COM_ParseExt2(&p, brtrue);
      if (strcmp(token, "(")) {
        ri.Printf(PRINT_WARNING, "expected ( found '%s'\n", token);
        // Giving up leaves the statements behind this point unindexed; they can still be looked
        // for by the linear scan.
        return;
      }
      for (;;) {
        token = COM_ParseExt2(&p, brtrue);
        if (!token[0]) {
          ri.Printf(PRINT_WARNING, "expected ) found '%s'\n", token);
          return;
        }
        if (!strcmp(token, ")")) break;
      }
      continue;
    }
    const int hash = generateHashValue(token, SHADER_TEXT_HASH_SIZE);
    if (file) {
      char **slot = shaderTextHashTable[hash];
      while (*slot) slot++;
      *slot = before;
    } else {
      counts[hash]++;
    }
    SkipBracedSection(&p);
  }
}

void ScanAndLoadShaderFiles(void) {
  static char *buffers[MAX_SHADER_FILES];
  static int lengths[MAX_SHADER_FILES];
  static int counts[SHADER_TEXT_HASH_SIZE];
  char filename[MAX_BRPATH];
  int numFiles = 0;

  ri.Printf(PRINT_DEVELOPER, "----- ScanAndLoadShaderFiles -----\n");
  // The store and index are cleared before the early return below, so that with no script files a
  // lookup sees a NULL store and answers NULL instead of using old pointers.
  s_shaderText = NULL;
  memset(shaderTextHashTable, 0, sizeof(shaderTextHashTable));
  char **list = ri.FS_ListFiles("scripts", ".shader", &numFiles);
  if (!list || !numFiles) {
    ri.Printf(PRINT_WARNING, "WARNING: no shader files found\n");
    if (list) ri.FS_FreeFileList(list);
    return;
  }
  if (numFiles > MAX_SHADER_FILES) numFiles = MAX_SHADER_FILES;

  long sum = 0;
  for (int i = 0; i < numFiles; i++) {
    Com_sprintf(filename, sizeof(filename), "scripts/%s", list[i]);
    ri.Printf(PRINT_DEVELOPER, "...loading '%s'\n", filename);
    lengths[i] = ri.FS_ReadFile(filename, (void **)&buffers[i]);
    if (!buffers[i]) ri.Error(ERR_DROP, "Couldn't load %s", filename);
    if (!ShaderFileSyntaxIsGood(buffers[i])) {
      ri.Printf(PRINT_WARNING, "WARNING: Bad shader file %s has incorrect syntax.\n", filename);
      ri.FS_FreeFile(buffers[i]);
      // NULL marks the file as rejected for the copying loop, and its length is left out of the
      // sum.
      buffers[i] = NULL;
      continue;
    }
    sum += lengths[i];
  }

  // Two spare bytes per file cover the line break after each text and the final NUL. Files of 10
  // and 20 bytes get 30 + 4 = 34; the copies use 11 + 21 = 32 and the NUL goes to index 32.
  const long size = sum + 2L * numFiles;
  s_shaderText = (char *)ri.Hunk_Alloc((int)size, h_low);
  s_shaderText[0] = 0;
  long used = 0;
  // Copied last to first, so a later-listed file stands earlier in the store. As lookups take the
  // first match, its statements override those of the same name in earlier-listed files.
  for (int i = numFiles - 1; i >= 0; i--) {
    if (!buffers[i]) continue;
    const long len = (long)strlen(buffers[i]);  // the text ends at its first NUL whatever the file length says
    // The room needed is the text, its line break and the NUL; a text that does not fit is left
    // out whole, since half a statement would upset the walk.
    if (used + len + 2 <= size) {
      memcpy(s_shaderText + used, buffers[i], (size_t)len);
      used += len;
      s_shaderText[used++] = '\n';
      s_shaderText[used] = 0;
    }
    ri.FS_FreeFile(buffers[i]);
    buffers[i] = NULL;
  }
  COM_FixPath(s_shaderText);
  // Compression rewrites the text in place, so it has to come before indexing: the buckets and the
  // filing pass keep raw pointers into the text.
  COM_Compress(s_shaderText);
  ri.FS_FreeFileList(list);

  // The array is static and holds the counts of an earlier call. The order is fixed: count,
  // allocate buckets of exactly that size, then file with the same walk.
  memset(counts, 0, sizeof(counts));
  IndexShaderText(counts, brfalse);
  AllocBuckets(shaderTextHashTable, counts, SHADER_TEXT_HASH_SIZE);
  // With file set, counts is not touched; this pass fills the buckets and builds the lookup
  // tables.
  IndexShaderText(counts, brtrue);
}

char *FindShaderInShaderText(const char *shaderName) {
  if (!s_shaderText) return NULL;
  char **bucket = shaderTextHashTable[generateHashValue(shaderName, SHADER_TEXT_HASH_SIZE)];
  if (bucket) {
    for (int i = 0; bucket[i]; i++) {
      // A copy of the pointer, because parsing advances it and the bucket entry must stay at the
      // name for the next lookup.
      char *p = bucket[i];
      const char *token = COM_ParseExt2(&p, brtrue);
      // The result stands just after the name: at the body of a material, or at the template's
      // name for a guide use.
      if (!Br_stricmp(token, shaderName)) return p;
    }
  }

  // Reached when the bucket has no match, so a name that does not exist costs a walk of the store.
  return FindShaderInShaderTextLinear(shaderName);
}

// The scan of the whole store from its start, for statements the filing
// pass never reached.
char *FindShaderInShaderTextLinear(const char *shaderName) {
  if (!s_shaderText) return NULL;
  char *p = s_shaderText;
  char found[MAX_TOKEN_CHARS];
  for (;;) {
    const char *token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) return NULL;
    if (!Br_stricmp(token, shaderName)) return p;
    if (!Br_stricmp(token, "table")) {
      COM_ParseExt2(&p, brtrue);
      SkipBracedSection(&p);
    } else if (!Br_stricmp(token, "guide")) {
      // The word after the keyword is the use's own name, so a match returns the same position as
      // the bucket lookup would.
      token = COM_ParseExt2(&p, brtrue);
      if (!Br_stricmp(token, shaderName)) {
        ri.Printf(PRINT_ALL, "found shader '%s' by linear search\n", shaderName);
        return p;
      }
      COM_ParseExt2(&p, brtrue);
      // Without its parentheses a guide use has no known end, so the scan stops rather than take
      // stray words for material names.
      if (!SkipParenthesised(&p, found, sizeof(found))) return NULL;
    } else {
      SkipBracedSection(&p);
    }
  }
}

// ---- guides

#define GUIDE_PASS_COUNT 0
#define GUIDE_PASS_FILE 1

// Run once per file and pass. A malformed definition ends the walk of that file alone, at the same
// place in both passes, so the other files stay indexed and the counts match what is filed.
static void IndexGuideFile(char *start, const char *name, int *counts, int pass) {
  char *p = start;
  // Starts a new parse session under the file's name, so COM_ParseWarning can report where it
  // stands.
  COM_BeginParseSession(name);
  for (;;) {
    const char *token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) return;
    if (Br_stricmp(token, "guide") && Br_stricmp(token, "inlineGuide")) {
      COM_ParseWarning("expected guide or inlineGuide found '%s'", token);
      return;
    }
    char *afterKeyword = p;
    token = COM_ParseExt2(&p, brtrue);
    const int hash = generateHashValue(token, GUIDE_TEXT_HASH_SIZE);
    if (pass == GUIDE_PASS_FILE) {
      char **slot = guideTextHashTable[hash];
      while (*slot) slot++;
      *slot = afterKeyword;
    } else {
      counts[hash]++;
    }
    token = COM_ParseExt2(&p, brtrue);
    if (strcmp(token, "(")) {
      COM_ParseWarning("expected ( found '%s'", token);
      return;
    }
    for (;;) {
      token = COM_ParseExt2(&p, brtrue);
      if (!token[0]) {
        COM_ParseWarning("expected ) found '%s'", token);
        return;
      }
      if (!strcmp(token, ")")) break;
    }
    SkipBracedSection(&p);
  }
}

void ScanAndLoadGuideFiles(void) {
  static char *partStart[MAX_GUIDE_FILES];
  static char *partEnd[MAX_GUIDE_FILES];
  static int counts[GUIDE_TEXT_HASH_SIZE];
  char filename[MAX_BRPATH];
  int numFiles = 0;

  ri.Printf(PRINT_DEVELOPER, "----- ScanAndLoadGuideFiles -----\n");
  // Cleared before the file list is checked, so that FindGuideInGuideText returns NULL when there
  // are no guide files.
  s_guideText = NULL;
  memset(guideTextHashTable, 0, sizeof(guideTextHashTable));
  char **list = ri.FS_ListFiles("guides", ".guide", &numFiles);
  if (!list || !numFiles) {
    ri.Printf(PRINT_DEVELOPER, "WARNING: no shader guide files found\n");
    if (list) ri.FS_FreeFileList(list);
    return;
  }
  if (numFiles > MAX_GUIDE_FILES) numFiles = MAX_GUIDE_FILES;

  long sum = 0;
  for (int i = 0; i < numFiles; i++) {
    Com_sprintf(filename, sizeof(filename), "guides/%s", list[i]);
    // Passing NULL asks for the length alone. The store must be allocated before the texts are
    // read into it, so the files are measured in one loop and loaded in the next.
    const int len = ri.FS_ReadFile(filename, NULL);
    if (len > 0) sum += len;
  }
  // Each part takes a line break before it and a NUL after it. For 10 and 20 bytes the size is 30
  // + 4 + 1 = 35, of which 1 + 20 + 1 + 10 = 32 hold text and breaks before compression.
  const long size = sum + 2L * numFiles + 1;
  s_guideText = (char *)ri.Hunk_Alloc((int)size, h_low);
  long used = 0;
  // Last to first, as in the material store, so later-listed files come first in the joined text.
  // partStart is still indexed by the file's place in the list.
  for (int i = numFiles - 1; i >= 0; i--) {
    char *buffer = NULL;
    Com_sprintf(filename, sizeof(filename), "guides/%s", list[i]);
    ri.Printf(PRINT_DEVELOPER, "...loading '%s'\n", filename);
    ri.FS_ReadFile(filename, (void **)&buffer);
    if (!buffer) ri.Error(ERR_DROP, "Couldn't load %s", filename);
    long len = (long)strlen(buffer);
    if (used + 1 + len + 1 > size) len = size - used - 2;  // the file grew since it was measured
    if (len < 0) len = 0;
    s_guideText[used++] = '\n';
    partStart[i] = s_guideText + used;
    memcpy(s_guideText + used, buffer, (size_t)len);
    s_guideText[used + len] = 0;
    ri.FS_FreeFile(buffer);
    // Each part is compressed before the next is placed, so the next one starts right behind the
    // shortened text and the partStart pointers already taken stay correct.
    used += COM_Compress(partStart[i]);
    s_guideText[used] = 0;
  }
  // a part ends where the next part's line break begins
  for (int i = 0; i < numFiles; i++) partEnd[i] = i > 0 ? partStart[i - 1] - 1 : s_guideText + used;

  memset(counts, 0, sizeof(counts));
  for (int pass = GUIDE_PASS_COUNT; pass <= GUIDE_PASS_FILE; pass++) {
    // Allocation sits between the passes: the counting pass supplies the sizes and the filing pass
    // needs the slots.
    if (pass == GUIDE_PASS_FILE) AllocBuckets(guideTextHashTable, counts, GUIDE_TEXT_HASH_SIZE);
    for (int i = 0; i < numFiles; i++) {
      Com_sprintf(filename, sizeof(filename), "guides/%s", list[i]);
      // the part is read as a text of its own: its end is cut for the walk
      const char saved = *partEnd[i];
      *partEnd[i] = 0;
      IndexGuideFile(partStart[i], filename, counts, pass);
      *partEnd[i] = saved;
    }
  }
  // Freed this late because the passes above still build file names from the list for their
  // warnings.
  ri.FS_FreeFileList(list);
}

// The position just after the guide's name, or NULL.
static char *FindGuideInGuideText(const char *guideName) {
  if (!s_guideText) return NULL;
  char **bucket = guideTextHashTable[generateHashValue(guideName, GUIDE_TEXT_HASH_SIZE)];
  if (bucket) {
    for (int i = 0; bucket[i]; i++) {
      char *p = bucket[i];
      const char *token = COM_ParseExt2(&p, brtrue);
      if (!Br_stricmp(token, guideName)) return p;
    }
  }
  // No bucket match, so the joined text is walked from its start. Unlike the indexing, this walk
  // does not treat files separately, and the first malformed definition ends it.
  char *p = s_guideText;
  for (;;) {
    const char *token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) return NULL;
    if (Br_stricmp(token, "guide") && Br_stricmp(token, "inlineGuide")) {
      ri.Printf(PRINT_WARNING, "WARNING: expected guide or inlineGuide found '%s'\n", token);
      return NULL;
    }
    token = COM_ParseExt2(&p, brtrue);
    if (!Br_stricmp(token, guideName)) {
      ri.Printf(PRINT_ALL, "found guide '%s' by linear search\n", guideName);
      return p;
    }
    token = COM_ParseExt2(&p, brtrue);
    if (strcmp(token, "(")) {
      ri.Printf(PRINT_WARNING, "WARNING: expected ( found '%s'\n", token);
      return NULL;
    }
    for (;;) {
      token = COM_ParseExt2(&p, brtrue);
      if (!token[0] || !strcmp(token, ")")) break;
    }
    if (strcmp(token, ")")) {
      ri.Printf(PRINT_WARNING, "WARNING: expected ) found '%s'\n", token);
      return NULL;
    }
    SkipBracedSection(&p);
  }
}

// Reads "( word ... )" into parms; the count, or -1 after its warning.
static int ParseGuideParameterList(char **p, char parms[][MAX_GUIDE_PARAMETER_CHARS], int openLevel) {
  // Used for both lists, the guide's names and the use's words. "( a b )" gives 2 and "( )" gives
  // 0; on success *p stands behind the closing parenthesis. openLevel is the print level for a
  // missing "(" alone.
  const char *token = COM_ParseExt2(p, brtrue);
  if (strcmp(token, "(")) {
    ri.Printf(openLevel, "WARNING: expected ( found '%s'\n", token);
    return -1;
  }
  int count = 0;
  for (;;) {
    token = COM_ParseExt2(p, brtrue);
    if (!token[0] || !strcmp(token, ")")) break;
    // Tested before the copy, so exactly MAX_GUIDE_PARAMETERS words are accepted and one more
    // fails the whole list.
    if (count >= MAX_GUIDE_PARAMETERS) {
      ri.Printf(PRINT_ALL, "WARNING: more than %i guide parameters are not allowed\n", MAX_GUIDE_PARAMETERS);
      return -1;
    }
    Br_strncpyz(parms[count++], token, MAX_GUIDE_PARAMETER_CHARS);
  }
  if (strcmp(token, ")")) {
    ri.Printf(PRINT_ALL, "WARNING: expected ) found '%s'\n", token);
    return -1;
  }
  return count;
}

// Expands a guide into material text. shaderText must stand behind the template's name, at the "("
// of the use. The definition's names are paired with the use's words, and the body is copied with
// the names replaced. NULL means the guide was not found or something did not parse.
char *CreateShaderByGuide(const char *guideName, char *shaderText) {
  char word[MAX_GUIDE_PARAMETER_CHARS];
  guideExpansion[0] = 0;
  memset(guideParms, 0, sizeof(guideParms));
  memset(shaderParms, 0, sizeof(shaderParms));
  char *p = FindGuideInGuideText(guideName);
  if (!p) return NULL;
  // Set as soon as the guide is found, so it remains set even if one of the checks below returns
  // NULL.
  shader.createdByGuide = brtrue;

  const int numGuideParms = ParseGuideParameterList(&p, guideParms, PRINT_WARNING);
  if (numGuideParms < 0) return NULL;
  char *text = shaderText;
  const int numShaderParms = ParseGuideParameterList(&text, shaderParms, PRINT_ALL);
  if (numShaderParms < 0) return NULL;
  // Pairing is by position, so unequal counts would leave a name without a replacement or a word
  // without a name.
  if (numGuideParms != numShaderParms) {
    ri.Printf(PRINT_WARNING, "WARNING: %i numGuideParameters != %i numShaderParameters\n", numGuideParms,
              numShaderParms);
    return NULL;
  }

  const char *token = COM_ParseExt2(&p, brtrue);
  if (strcmp(token, "{")) {
    ri.Printf(PRINT_ALL, "WARNING: expected { found '%s'\n", token);
    return NULL;
  }
  for (;;) {
    // The outer read crosses line breaks and yields the first word of a line, which is copied
    // unchanged; parameters are replaced in the words after it.
    token = COM_ParseExt2(&p, brtrue);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: no concluding '}' in guide %s\n", guideName);
      return NULL;
    }
    if (token[0] == '}') break;
    Br_strcat(guideExpansion, sizeof(guideExpansion), token);
    Br_strcat(guideExpansion, sizeof(guideExpansion), " ");
    for (;;) {
      // With brfalse the read yields an empty word at a line break. That keeps the guide's line
      // structure, which the "\n" below writes back.
      token = COM_ParseExt2(&p, brfalse);
      if (!token[0]) break;
      // Copied because replacement edits the word in place. A parameter may match any part of a
      // word, ignoring case. Parameters are applied in list order to the same buffer, so a later
      // one also sees text put in by an earlier one.
      Br_strncpyz(word, token, sizeof(word));
      for (int i = 0; i < numGuideParms; i++)
        if (guideParms[i][0] && Br_stristr(word, guideParms[i]))
          Br_strreplace(word, sizeof(word), guideParms[i], shaderParms[i]);
      Br_strcat(guideExpansion, sizeof(guideExpansion), word);
      Br_strcat(guideExpansion, sizeof(guideExpansion), " ");
    }
    Br_strcat(guideExpansion, sizeof(guideExpansion), "\n");
  }
  if (strcmp(token, "}")) {
    ri.Printf(PRINT_ALL, "WARNING: expected } found '%s'\n", token);
    return NULL;
  }
  // The closing brace is written back but the opening one was not copied, so whoever reads the
  // expansion starts inside the body.
  Br_strcat(guideExpansion, sizeof(guideExpansion), "}");
  ri.Printf(PRINT_ALL, "----- '%s' -----\n%s\n----------\n", shader.name, guideExpansion);
  return guideExpansion;
}

// ---- expressions

typedef struct {
  const char *s;
  opcode_t type;
} opstring_t;

// Row order matters: R_ExpressionOpName uses the opcode as the index, while GetOpType searches by
// word and takes the opcode from the row. A new opcode needs its row at the same position as in
// the enum.
static const opstring_t opStrings[] = {
    {"bad", OP_BAD},
    {"&&", OP_LAND},
    {"||", OP_LOR},
    {">=", OP_GE},
    {"<=", OP_LE},
    {"==", OP_LEQ},
    {"!=", OP_LNE},
    {"+", OP_ADD},
    {"-", OP_SUB},
    {"/", OP_DIV},
    {"%", OP_MOD},
    {"*", OP_MUL},
    {"neg", OP_NEG},
    {"<", OP_LT},
    {">", OP_GT},
    {"(", OP_LPAREN},
    {")", OP_RPAREN},
    {"[", OP_LBRACKET},
    {"]", OP_RBRACKET},
    {"c", OP_NUM},
    {"time", OP_TIME},
    {"parm0", OP_PARM0},
    {"parm1", OP_PARM1},
    {"parm2", OP_PARM2},
    {"parm3", OP_PARM3},
    {"parm4", OP_PARM4},
    {"parm5", OP_PARM5},
    {"parm6", OP_PARM6},
    {"parm7", OP_PARM7},
    {"parm8", OP_PARM8},
    {"parm9", OP_PARM9},
    {"parm10", OP_PARM10},
    {"parm11", OP_PARM11},
    {"global0", OP_GLOBAL0},
    {"global1", OP_GLOBAL1},
    {"global2", OP_GLOBAL2},
    {"global3", OP_GLOBAL3},
    {"global4", OP_GLOBAL4},
    {"global5", OP_GLOBAL5},
    {"global6", OP_GLOBAL6},
    {"global7", OP_GLOBAL7},
    {"fragmentShaders", OP_FRAGMENTSHADERS},
    {"frameBufferObjects", OP_FRAMEBUFFEROBJECTS},
    {"sound", OP_SOUND},
    {"distance", OP_DISTANCE},
    {"table", OP_TABLE},
    {NULL, OP_BAD},
};

// Checks the number of rows: opcodes 0 to OP_TABLE are OP_TABLE + 1 rows, plus the end mark. It
// does not check their order.
static_assert(sizeof(opStrings) / sizeof(opStrings[0]) == OP_TABLE + 2, "one word per opcode and the end mark");

const char *R_ExpressionOpName(int type) {
  // the table holds one row per opcode, in opcode order, then its end mark
  if (type < 0 || type >= (int)(sizeof(opStrings) / sizeof(opStrings[0])) - 1) return "?";
  return opStrings[type].s;
}

// A range test, so it relies on the enum keeping the operands together from OP_NUM to OP_DISTANCE.
static brboolean IsOperand(opcode_t oc) { return (brboolean)(oc >= OP_NUM && oc <= OP_DISTANCE); }
// OP_TABLE counts as an operator because a look-up consumes the index computed before it.
// Parentheses and brackets are in neither group.
static brboolean IsOperator(opcode_t oc) { return (brboolean)((oc >= OP_LAND && oc <= OP_GT) || oc == OP_TABLE); }

// A higher number binds tighter. A table look-up ranks highest, so "t[1] * 2" reads the table
// before multiplying; a leading minus comes next, above the arithmetic.
static int GetOpPrecedence(opcode_t oc) {
  switch (oc) {
    case OP_LOR: return 1;
    case OP_LAND: return 2;
    case OP_LEQ:
    case OP_LNE: return 3;
    case OP_GE:
    case OP_LE:
    case OP_LT:
    case OP_GT: return 4;
    case OP_ADD:
    case OP_SUB: return 5;
    case OP_DIV:
    case OP_MOD:
    case OP_MUL: return 6;
    case OP_NEG: return 7;
    case OP_TABLE: return 8;
    default: return 0;
  }
}

static bool ExpIsDigit(char c) { return c >= '0' && c <= '9'; }
static bool ExpIsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// One word of an expression; an empty word at a line break or the text's
// end (a NULL text afterwards). The word buffer is shared.
static const char *ParseExpressionElement(char **data_p) {
  // The next call overwrites this word, so a caller must finish with it or copy it first.
  static char word[MAX_EXPRESSION_WORD];
  int len = 0;
  word[0] = 0;
  char *data = *data_p;
  if (!data) return word;
  for (;;) {
    while (*data && (unsigned char)*data <= ' ') {
      // The line break is consumed, so after the empty word the caller's position is at the start
      // of the next line.
      if (*data == '\n') {
        *data_p = data + 1;
        return word;
      }
      data++;
    }
    if (!*data) {
      *data_p = NULL;
      return word;
    }
    // Stops at the line break without taking it, so an expression followed by a // comment still
    // ends with its line.
    if (data[0] == '/' && data[1] == '/') {
      while (*data && *data != '\n') data++;
      continue;
    }
    // Line breaks inside a block comment are skipped with it, so an expression can go on behind a
    // comment that spans lines.
    if (data[0] == '/' && data[1] == '*') {
      data += 2;
      while (*data && !(data[0] == '*' && data[1] == '/')) data++;
      if (*data) data += 2;
      continue;
    }
    break;
  }
#define EXP_ADD(c)                                   \
  do {                                               \
    if (len < MAX_EXPRESSION_WORD - 1) word[len++] = (c); \
  } while (0)
  if (*data == '"') {
    data++;
    while (*data && *data != '"') EXP_ADD(*data++);
    if (*data == '"') data++;
  } else if (ExpIsDigit(data[0]) || (data[0] == '.' && ExpIsDigit(data[1]))) {
    while (ExpIsDigit(*data) || *data == '.') EXP_ADD(*data++);
    // The exponent's sign belongs to the number: "1e-3" is one word, where otherwise the "-" would
    // be read as an operator.
    if (*data == 'e' || *data == 'E') {
      EXP_ADD(*data++);
      if (*data == '+' || *data == '-') EXP_ADD(*data++);
      while (ExpIsDigit(*data)) EXP_ADD(*data++);
    }
  } else if (ExpIsNameStart(*data)) {
    while (ExpIsNameStart(*data) || ExpIsDigit(*data)) EXP_ADD(*data++);
  } else {
    // Pairs are tried before single characters, or "<=" would come out as "<" and an unknown "=".
    static const char *const pairs[] = {"&&", "||", "<=", ">=", "==", "!=", NULL};
    int i = 0;
    for (; pairs[i]; i++)
      if (data[0] == pairs[i][0] && data[1] == pairs[i][1]) break;
    if (pairs[i]) {
      EXP_ADD(*data++);
      EXP_ADD(*data++);
    } else {
      EXP_ADD(*data++);
    }
  }
#undef EXP_ADD
  word[len] = 0;
  *data_p = data;
  return word;
}

static expOperation_t GetOpType(const char *token) {
  expOperation_t op = {OP_BAD, 0};
  if (ExpIsDigit(token[0]) || (token[0] == '.' && ExpIsDigit(token[1]))) {
    op.type = OP_NUM;
    op.value = (float)atof(token);
    return op;
  }
  // Tables are looked up before the built-in words, so a table that shares its name with a word
  // such as "time" takes precedence over it.
  const shaderTable_t *table = FindShaderTable(token);
  if (table) {
    op.type = OP_TABLE;
    // Stored in the float value field; a 16-bit index converts to float exactly.
    op.value = table->index;
    return op;
  }
  for (const opstring_t *row = opStrings; row->s; row++) {
    if (Br_stricmp(row->s, token)) continue;
    // the bare word "table" names no table: nothing to look up
    if (row->type != OP_TABLE) op.type = row->type;
    return op;
  }
  return op;
}

// Compiles one expression from infix to postfix with an operator stack, after marking the leading
// minus signs: "1 + 2 * 3" becomes 1 2 3 * +. It ends at a comma, a line break or the text's end,
// and *text is left behind that point.
void ParseExpression(char **text, expression_t *exp) {
  expOperation_t infix[MAX_EXPRESSION_OPS];
  expOperation_t stack[MAX_EXPRESSION_OPS];
  int numInfix = 0;

  exp->numOps = 0;
  // Stays false on each early return, so the flag, and not numOps, tells whether the expression
  // compiled.
  exp->active = brfalse;
  // The whole expression is wrapped in parentheses. The closing one added after the loop makes the
  // conversion empty the stack, so no separate flush is needed.
  infix[numInfix++] = {OP_LPAREN, 0};
  for (;;) {
    const char *token = ParseExpressionElement(text);
    if (!token[0] || token[0] == ',') break;
    const expOperation_t op = GetOpType(token);
    // A bracket adds two entries, an unknown word none, the rest one. The test below stops one
    // short of the array's end to keep a slot for the final closing parenthesis.
    const int need = (op.type == OP_LBRACKET || op.type == OP_RBRACKET) ? 2 : op.type == OP_BAD ? 0 : 1;
    if (numInfix + need > MAX_EXPRESSION_OPS - 1) {
      ri.Printf(PRINT_ALL, "WARNING: too many arithmetic expression operations in shader '%s'\n", shader.name);
      // Drops the unread part of the line, so the caller does not take leftover operands for its
      // next words.
      SkipRestOfLine(text);
      return;
    }
    if (op.type == OP_BAD) {
      // An unknown word is left out with a warning and compiling goes on with the rest.
      ri.Printf(PRINT_ALL, "WARNING: unknown token '%s' for arithmetic expression in shader '%s'\n", token,
                shader.name);
    } else if (op.type == OP_LBRACKET) {
      // A bracket gains a parenthesis on its inner side, so the index is compiled as a group. The
      // conversion ignores the brackets themselves: "sinTable[time] - 1" becomes time sinTable 1
      // -.
      infix[numInfix++] = op;
      infix[numInfix++] = {OP_LPAREN, 0};
    } else if (op.type == OP_RBRACKET) {
      infix[numInfix++] = {OP_RPAREN, 0};
      infix[numInfix++] = op;
    } else {
      infix[numInfix++] = op;
    }
  }
  infix[numInfix++] = {OP_RPAREN, 0};

  // a '-' after a value is a subtraction; a closing bracket ends a table
  // look-up, which is a value too ("sinTable[time] - 1")
  for (int i = 1; i < numInfix; i++) {
    // The expression "-time * 2" has "(" before its minus, which therefore turns into a negation
    // and gives time neg 2 *. In "time - 2" an operand precedes it, so it remains a subtraction.
    const opcode_t prev = infix[i - 1].type;
    if (infix[i].type == OP_SUB && prev != OP_RPAREN && prev != OP_RBRACKET && prev != OP_TABLE &&
        !IsOperand(prev))
      infix[i].type = OP_NEG;
  }

  int sp = 0;
  brboolean valid = brtrue;
  for (int i = 0; i < numInfix && valid; i++) {
    const expOperation_t op = infix[i];
    if (IsOperand(op.type)) {
      exp->ops[exp->numOps++] = op;
    } else if (op.type == OP_LPAREN) {
      stack[sp++] = op;
    } else if (IsOperator(op.type)) {
      // An empty stack means an extra ")" has already closed the outer parenthesis, as in "1 ) +
      // 2", so the expression is rejected.
      if (!sp) {
        valid = brfalse;
        break;
      }
      // Operators that bind at least as tightly go out first. The equal case makes them group from
      // the left: "8 - 3 - 2" becomes 8 3 - 2 -, which is 3 and not 7.
      while (sp && IsOperator(stack[sp - 1].type) &&
             GetOpPrecedence(stack[sp - 1].type) >= GetOpPrecedence(op.type)) {
        exp->ops[exp->numOps++] = stack[--sp];
        if (!sp) valid = brfalse;
      }
      if (valid) stack[sp++] = op;
    } else if (op.type == OP_RPAREN) {
      if (!sp) {
        valid = brfalse;
        break;
      }
      // Moves the operators of this group to the output until its "(" is on top; that one is then
      // dropped, since postfix needs no parentheses.
      while (stack[sp - 1].type != OP_LPAREN) {
        exp->ops[exp->numOps++] = stack[--sp];
        if (!sp) {
          valid = brfalse;
          break;
        }
      }
      if (valid) sp--;
    }
  }
  if (!valid) {
    ri.Printf(PRINT_ALL, "WARNING: invalid infix expression in shader '%s'\n", shader.name);
    return;
  }
  exp->active = brtrue;
}

void R_ShaderExp_f(void) {
  char buffer[SHADEREXP_TEXT_CHARS];
  expression_t exp;
  // ParseExpression prints shader.name in its warnings, so the shared shader gets a placeholder
  // name; this overwrites the name it held.
  Br_strncpyz(shader.name, "dummy", sizeof(shader.name));
  ri.Printf(PRINT_ALL, "-----------------------\n");
  buffer[0] = 0;
  for (int i = 1; i < ri.Cmd_Argc(); i++) {
    // words that do not fit are cut at the buffer's end
    Br_strcat(buffer, sizeof(buffer), ri.Cmd_Argv(i));
    Br_strcat(buffer, sizeof(buffer), " ");
  }
  const size_t len = strlen(buffer);
  // The loop above puts a space after each word, so the last one is removed here.
  if (len && buffer[len - 1] == ' ') buffer[len - 1] = 0;
  char *text = buffer;
  ParseExpression(&text, &exp);
  ri.Printf(PRINT_ALL, "%i total ops\n", exp.numOps);
  ri.Printf(PRINT_ALL, "%f result\n", RB_EvalExpression(&exp, 0));
  ri.Printf(PRINT_ALL, "------------------\n");
}

// ---- run-time material texts

brboolean RE_LoadDynamicShader(const char *shadername, const char *shadertext) {
  const char *func_err = "WARNING: RE_LoadDynamicShader";
  ri.Printf(PRINT_WARNING, "RE_LoadDynamicShader( name = '%s', text = '%s' )\n", shadername ? shadername : "(null)",
            shadertext ? shadertext : "(null)");
  // The arguments select the action: both NULL empties the list, a name alone removes that entry,
  // and a name with text adds one. Text without a name fits none of these and is refused.
  if (!shadername && shadertext) {
    ri.Printf(PRINT_WARNING, "%s called with NULL shadername and non-NULL shadertext:\n%s\n", func_err, shadertext);
    return brfalse;
  }
  if (shadername && strlen(shadername) >= MAX_BRPATH) {
    ri.Printf(PRINT_WARNING, "%s shadername %s exceeds MAX_BRPATH\n", func_err, shadername);
    return brfalse;
  }
  if (!shadername && !shadertext) {
    for (dynamicshader_t *d = dshader; d;) {
      // Read before the entry is freed, as its next field is gone afterwards.
      dynamicshader_t *next = d->next;
      ri.Free(d->shadertext);
      ri.Free(d);
      d = next;
    }
    dshader = NULL;
    return brtrue;
  }

  // When nothing matches, prev ends on the last entry, or NULL for an empty list, and the code at
  // the end uses it to append.
  dynamicshader_t *prev = NULL, *d = dshader;
  for (; d; prev = d, d = d->next) {
    char *p = d->shadertext;
    // An entry stores no name of its own; it is known by the first word of its text. A text that
    // begins with a different word than shadername will not be found under shadername later.
    const char *token = COM_ParseExt(&p, brtrue);
    if (!Br_stricmp(token, shadername)) break;
  }
  if (d) {
    if (!shadertext) {
      if (prev) prev->next = d->next;
      else dshader = d->next;
      ri.Free(d->shadertext);
      ri.Free(d);
      return brtrue;
    }
    // An existing text is not replaced; the caller has to remove the entry first and then add it
    // again.
    ri.Printf(PRINT_WARNING, "%s shader %s already exists!\n", func_err, shadername);
    return brfalse;
  }
  // Removing a name that is not in the list also arrives here, with a NULL text, and answers
  // false.
  if (!shadertext || !shadertext[0]) {
    ri.Printf(PRINT_WARNING, "%s new shader %s has NULL shadertext!\n", func_err, shadername);
    return brfalse;
  }
  dynamicshader_t *entry = (dynamicshader_t *)ri.Z_Malloc(sizeof(dynamicshader_t));
  if (!entry) Com_Error(ERR_FATAL, "Couldn't allocate struct for dynamic shader %s", shadername);
  // The list keeps its own copy, with one byte more for the NUL, so the caller's text need not
  // outlive the call.
  entry->shadertext = (char *)ri.Z_Malloc((int)strlen(shadertext) + 1);
  if (!entry->shadertext) Com_Error(ERR_FATAL, "Couldn't allocate buffer for dynamic shader %s", shadername);
  strcpy(entry->shadertext, shadertext);
  entry->next = NULL;
  if (prev) prev->next = entry;
  else dshader = entry;
  return brtrue;
}

// br_info.cpp: info strings, the colour table and colour escapes, printable
// lengths and the UTF-8 helpers, for both deliverables.
// Owns the two info value buffers, the rotating UTF-8 result buffers and the
// foreign-character cleaning buffer (one set per deliverable, never freed).
// Input is peer text: every copy here is bounded by its destination, and no
// walk reads past a terminator. Main thread only.
#include "br_shared.h"

// ---- limits

#define UTF8_RESULT_SIZE 5 // four bytes of one character and a terminator

// ---- colours

vec4_t g_color_table[BR_COLOR_COUNT] = {
    {0.2f, 0.2f, 0.2f, 1},   {1, 0, 0, 1},           {0, 1, 0, 1},          {1, 1, 0, 1},
    {0, 0, 1, 1},            {0, 1, 1, 1},           {1, 0, 1, 1},          {1, 1, 1, 1},
    {1, 0.5f, 0, 1},         {0.5f, 0.5f, 0.5f, 1},  {0.75f, 0.75f, 0.75f, 1}, {0.75f, 0.75f, 0.75f, 1},
    {0, 0.5f, 0, 1},         {0.5f, 0.5f, 0, 1},     {0, 0, 0.5f, 1},       {0.5f, 0, 0, 1},
    {0.5f, 0.25f, 0, 1},     {1, 0.6f, 0.1f, 1},     {0, 0.5f, 0.5f, 1},    {0.5f, 0, 0.5f, 1},
    {0, 0.5f, 1, 1},         {0.5f, 0, 1, 1},        {0.2f, 0.6f, 0.8f, 1}, {0.8f, 1, 0.8f, 1},
    {0, 0.4f, 0.2f, 1},      {1, 0, 0.2f, 1},        {0.7f, 0.1f, 0.1f, 1}, {0.6f, 0.2f, 0, 1},
    {0.8f, 0.6f, 0.2f, 1},   {0.6f, 0.6f, 0.2f, 1},  {1, 1, 0.75f, 1},      {1, 1, 0.5f, 1},
};

vec4_t colorBlack = {0, 0, 0, 1};
vec4_t colorRed = {1, 0, 0, 1};
vec4_t colorGreen = {0, 1, 0, 1};
vec4_t colorBlue = {0, 0, 1, 1};
vec4_t colorYellow = {1, 1, 0, 1};
vec4_t colorOrange = {1, 0.5f, 0, 1};
vec4_t colorMagenta = {1, 0, 1, 1};
vec4_t colorCyan = {0, 1, 1, 1};
vec4_t colorWhite = {1, 1, 1, 1};
vec4_t colorLtGrey = {0.75f, 0.75f, 0.75f, 1};
vec4_t colorMdGrey = {0.5f, 0.5f, 0.5f, 1};
vec4_t colorDkGrey = {0.25f, 0.25f, 0.25f, 1};
vec4_t colorMdRed = {0.5f, 0, 0, 1};
vec4_t colorMdGreen = {0, 0.5f, 0, 1};
vec4_t colorDkGreen = {0, 0.2f, 0, 1};
vec4_t colorMdCyan = {0, 0.5f, 0.5f, 1};
vec4_t colorMdYellow = {0.5f, 0.5f, 0, 1};
vec4_t colorMdOrange = {0.5f, 0.25f, 0, 1};
vec4_t colorMdBlue = {0, 0, 0.5f, 1};

#define BROWN_TEXT_R (108 / 255.0f)
#define BROWN_TEXT_G (88 / 255.0f)
#define BROWN_TEXT_B (62 / 255.0f)
vec4_t clrBrown = {0.68f, 0.68f, 0.56f, 1};
vec4_t clrBrownDk = {0.435f, 0.435f, 0.345f, 1};
vec4_t clrBrownLine = {0.0525f, 0.05f, 0.025f, 0.2f};
vec4_t clrBrownLineFull = {0.0525f, 0.05f, 0.025f, 1};
vec4_t clrBrownText = {BROWN_TEXT_R, BROWN_TEXT_G, BROWN_TEXT_B, 1};
vec4_t clrBrownTextLt = {1.3f * BROWN_TEXT_R, 1.3f * BROWN_TEXT_G, 1.3f * BROWN_TEXT_B, 1};
vec4_t clrBrownTextLt2 = {1.8f * BROWN_TEXT_R, 1.8f * BROWN_TEXT_G, 1.8f * BROWN_TEXT_B, 1};
vec4_t clrBrownTextDk = {20 / 255.0f, 2 / 255.0f, 0, 1};
vec4_t clrBrownTextDk2 = {0.75f * BROWN_TEXT_R, 0.75f * BROWN_TEXT_G, 0.75f * BROWN_TEXT_B, 1};

// ---- file-local state

static char infoValue[2][BIG_INFO_VALUE];
static int infoValueIndex;

static char utf8Encoded[2][UTF8_RESULT_SIZE];
static int utf8EncodedIndex;
static char utf8Unstored[2][UTF8_RESULT_SIZE];
static int utf8UnstoredIndex;

static char *foreignClean;

// ---- info strings

// Copies bytes of src up to the next backslash or the end into dest (at most
// size-1 of them, the rest skipped) and returns where the copy stopped.
static const char *CopyInfoField(const char *src, char *dest, int size) {
  int n = 0;
  while (*src && *src != '\\') {
    if (n < size - 1) dest[n++] = *src;
    src++;
  }
  dest[n] = 0;
  return src;
}

char *Info_ValueForKey(const char *s, const char *key) {
  static char empty[1];
  char pkey[BIG_INFO_KEY];

  if (!s || !key) return empty;
  if (strlen(s) >= BIG_INFO_STRING)
    Com_Error(ERR_DROP, "Info_ValueForKey: oversize infostring [%s] [%s]", s, key);

  infoValueIndex ^= 1;
  char *value = infoValue[infoValueIndex];
  value[0] = 0;

  if (*s == '\\') s++;
  for (;;) {
    s = CopyInfoField(s, pkey, sizeof(pkey));
    if (!*s) {
      value[0] = 0;
      return value;
    }
    s = CopyInfoField(s + 1, value, BIG_INFO_VALUE);
    if (!Br_stricmp(key, pkey)) return value;
    if (!*s) break;
    s++;
  }
  value[0] = 0;
  return value;
}

void Info_NextPair(const char **head, char *key, char *value) {
  key[0] = 0;
  value[0] = 0;
  const char *s = *head;
  if (*s == '\\') s++;
  s = CopyInfoField(s, key, BIG_INFO_KEY);
  if (!*s) {
    *head = s;
    return;
  }
  *head = CopyInfoField(s + 1, value, BIG_INFO_VALUE);
}

// Removes the first pair whose key is key; s is shorter than limit.
static void RemoveKey(char *s, const char *key, int limit, const char *name) {
  char pkey[BIG_INFO_KEY];
  char value[BIG_INFO_VALUE];

  if (strlen(s) >= (size_t)limit)
    Com_Error(ERR_DROP, "%s: oversize infostring [%s] [%s]", name, s, key);
  if (strchr(key, '\\')) return;

  char *p = s;
  for (;;) {
    char *start = p;
    if (*p == '\\') p++;
    p = (char *)CopyInfoField(p, pkey, sizeof(pkey));
    if (!*p) return;
    p = (char *)CopyInfoField(p + 1, value, sizeof(value));
    if (!Br_stricmp(key, pkey)) {
      memmove(start, p, strlen(p) + 1);
      return;
    }
    if (!*p) return;
  }
}

void Info_RemoveKey(char *s, const char *key) {
  RemoveKey(s, key, MAX_INFO_STRING, "Info_RemoveKey");
}

void Info_RemoveKey_Big(char *s, const char *key) {
  RemoveKey(s, key, BIG_INFO_STRING, "Info_RemoveKey_Big");
}

static void SetValueForKey(char *s, const char *key, const char *value, int limit, brboolean big) {
  char newi[BIG_INFO_STRING];

  if (strlen(s) >= (size_t)limit)
    Com_Error(ERR_DROP, "Info_SetValueForKey: oversize infostring [%s] [%s] [%s]", s, key ? key : "",
              value ? value : "");
  if (!key) return;
  if (!value) value = "";

  // Backslashes would split the pair; semicolons and quotes would let the
  // text break out of the command lines it is quoted into.
  if (strchr(key, '\\') || strchr(value, '\\')) {
    Com_Printf("Can't use keys or values with a \\\n");
    return;
  }
  if (strchr(key, ';') || strchr(value, ';')) {
    Com_Printf("Can't use keys or values with a semicolon\n");
    return;
  }
  if (strchr(key, '"') || strchr(value, '"')) {
    Com_Printf("Can't use keys or values with a \"\n");
    return;
  }

  RemoveKey(s, key, limit, big ? "Info_RemoveKey_Big" : "Info_RemoveKey");
  if (!value[0]) return;

  Com_sprintf(newi, limit, "\\%s\\%s", key, value);
  // A pair that does not fit leaves the key absent: a peer's old value must
  // not survive a refused update.
  if (strlen(newi) + strlen(s) > (size_t)(limit - 1)) {
    Com_Printf(big ? "BIG Info string length exceeded\n" : "Info string length exceeded\n");
    return;
  }
  strcat(s, newi);
}

void Info_SetValueForKey(char *s, const char *key, const char *value) {
  SetValueForKey(s, key, value, MAX_INFO_STRING, brfalse);
}

void Info_SetValueForKey_Big(char *s, const char *key, const char *value) {
  SetValueForKey(s, key, value, BIG_INFO_STRING, brtrue);
}

brboolean Info_Validate(const char *s) {
  return (strchr(s, '"') || strchr(s, ';')) ? brfalse : brtrue;
}

int Com_ParseInfos(char *buf, int max, char infos[][MAX_INFO_STRING]) {
  char key[MAX_TOKEN_CHARS];
  int count = 0;

  for (;;) {
    const char *token = COM_Parse(&buf);
    if (!token[0]) break;
    if (strcmp(token, "{")) {
      Com_Printf("Missing { in info file\n");
      break;
    }
    if (count == max) {
      Com_Printf("Max infos exceeded\n");
      break;
    }
    infos[count][0] = 0;
    for (;;) {
      token = COM_ParseExt(&buf, brtrue);
      if (!token[0]) {
        Com_Printf("Unexpected end of info file\n");
        break;
      }
      if (!strcmp(token, "}")) break;
      Br_strncpyz(key, token, sizeof(key));
      token = COM_ParseExt(&buf, brfalse);
      if (!token[0]) token = "<NULL>";
      Info_SetValueForKey(infos[count], key, token);
    }
    count++;
  }
  return count;
}

// ---- printable length and cleaning

int Br_PrintStrlen(const char *string) {
  if (!string) return 0;
  int len = 0;
  const char *p = string;
  while (*p) {
    if (Br_IsColorString(p)) {
      p += 2;
      continue;
    }
    if (p[0] == BR_COLOR_ESCAPE && p[1] == BR_COLOR_ESCAPE) p++;
    p++;
    len++;
  }
  return len;
}

int Br_UTF8PrintStrlen(const char *str) {
  if (!str) return 0;
  int len = 0;
  const char *p = str;
  while (*p) {
    if (Br_IsColorString(p)) {
      p += 2;
      continue;
    }
    if (p[0] == BR_COLOR_ESCAPE && p[1] == BR_COLOR_ESCAPE) p += 2;
    else p += Br_UTF8Width(p);
    len++;
  }
  return len;
}

char *Br_CleanStr(char *string) {
  char *d = string;
  const char *s = string;
  while (*s) {
    if (Br_IsColorString(s)) {
      s += 2;
      continue;
    }
    if (*s >= 0x20 && *s <= 0x7E) *d++ = *s;
    s++;
  }
  *d = 0;
  return string;
}

// ---- UTF-8

// The width a lead byte announces: 1 for ASCII and for bytes that lead nothing.
static int LeadWidth(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 1;
}

int Br_UTF8Width(const char *str) {
  if (!str) return 0;
  int w = LeadWidth((unsigned char)str[0]);
  int n = 1;
  while (n < w && str[n]) n++;
  return n;
}

int Br_UTF8WidthCP(int ch) {
  if (ch <= 0x7F) return 1;
  if (ch <= 0x7FF) return 2;
  if (ch <= 0xFFFF) return 3;
  if (ch < 0x110000) return 4;
  return 0;
}

brboolean Br_UTF8ContByte(char c) {
  unsigned char u = (unsigned char)c;
  return (u >= 0x80 && u <= 0xBF) ? brtrue : brfalse;
}

int Br_UTF8Strlen(const char *str) {
  if (!str) return 0;
  int n = 0;
  while (*str) {
    str += Br_UTF8Width(str);
    n++;
  }
  return n;
}

// Standard decoding of w bytes (continuation bytes are not examined).
static unsigned long Decode(const unsigned char *p, int w) {
  static const unsigned char leadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  unsigned long cp = p[0] & leadMask[w];
  for (int i = 1; i < w; i++) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

unsigned long Br_UTF8CodePoint(const char *str) {
  if (!str) return 0;
  int w = LeadWidth((unsigned char)str[0]);
  if (Br_UTF8Width(str) < w) return 0;
  return Decode((const unsigned char *)str, w);
}

char *Br_UTF8Encode(unsigned long codepoint) {
  utf8EncodedIndex ^= 1;
  unsigned char *out = (unsigned char *)utf8Encoded[utf8EncodedIndex];
  memset(out, 0, UTF8_RESULT_SIZE);
  if (codepoint <= 0x7F) {
    out[0] = (unsigned char)codepoint;
  } else if (codepoint <= 0x7FF) {
    out[0] = (unsigned char)(0xC0 | (codepoint >> 6));
    out[1] = (unsigned char)(0x80 | (codepoint & 0x3F));
  } else if (codepoint <= 0xFFFF) {
    out[0] = (unsigned char)(0xE0 | (codepoint >> 12));
    out[1] = (unsigned char)(0x80 | ((codepoint >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (codepoint & 0x3F));
  } else if (codepoint <= 0x10FFFF) {
    out[0] = (unsigned char)(0xF0 | (codepoint >> 18));
    out[1] = (unsigned char)(0x80 | ((codepoint >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((codepoint >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (codepoint & 0x3F));
  }
  return (char *)out;
}

int Br_UTF8Store(const char *s) {
  // Byte by byte: the character may sit at the very end of its buffer.
  unsigned int e = 0;
  for (int i = 0; i < 4; i++) {
    unsigned char c = (unsigned char)s[i];
    if (!c) break;
    e |= (unsigned int)c << (8 * i);
  }
  return (int)e;
}

char *Br_UTF8Unstore(int e) {
  utf8UnstoredIndex ^= 1;
  char *out = utf8Unstored[utf8UnstoredIndex];
  unsigned int u = (unsigned int)e;
  for (int i = 0; i < 4; i++) out[i] = (char)((u >> (8 * i)) & 0xFF);
  out[4] = 0;
  return out;
}

// A decoded candidate is kept only when it is a real, shortest-form
// character that is neither a C1 control, a surrogate nor a byte-order mark.
static brboolean AcceptableCodePoint(unsigned long cp, int w) {
  if (cp <= 0x7F || cp > 0x10FFFF) return brfalse;
  if (Br_UTF8WidthCP((int)cp) != w) return brfalse;
  if (cp >= 0x80 && cp <= 0x9F) return brfalse;
  if (cp >= 0xD800 && cp <= 0xDFFF) return brfalse;
  if (cp == 0xFEFF || cp == 0xFFFE) return brfalse;
  return brtrue;
}

const char *Com_ClearForeignCharacters(const char *str) {
  static char empty[1];
  if (!str) return empty;
  size_t len = strlen(str);
  free(foreignClean);
  foreignClean = (char *)malloc(len + 1);
  if (!foreignClean) return empty;

  const unsigned char *s = (const unsigned char *)str;
  char *d = foreignClean;
  while (*s) {
    if (*s <= 0x7F) {
      *d++ = (char)*s++;
      continue;
    }
    if (*s >= 0xC2 && *s <= 0xF4) {
      int w = LeadWidth(*s);
      if (Br_UTF8Width((const char *)s) < w) break; // cut short by the end
      if (AcceptableCodePoint(Decode(s, w), w)) {
        memcpy(d, s, (size_t)w);
        d += w;
        s += w;
        continue;
      }
    }
    s++; // dropped; the bytes behind it are examined in turn
  }
  *d = 0;
  return foreignClean;
}

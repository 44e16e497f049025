// cl_keys.h: the client's keys, bindings and key events, and the line
// editor of the console's input line (cl_keys.cpp, cl_field.cpp).
// The key table and the bindings live for the whole process and exist on
// dedicated engines too: the configuration file binds keys on every start.
#pragma once

#include "br_types.h"
#include "field.h"
#include "sys/sys.h"  // clipboard_t

#define KEY_HASH_SIZE 1024  // binding hashes are 0..KEY_HASH_SIZE-1

extern brboolean key_overstrikeMode;
extern field_t g_consoleField;     // the console's input line
extern int g_console_field_width;  // its visible width in characters
extern field_t chatField;          // drawn in message mode; nothing edits it

// ---- queries and updates (also the modules' key system calls)
brboolean Key_GetOverstrikeMode(void);
void Key_SetOverstrikeMode(brboolean state);
brboolean Key_IsDown(int keynum);         // brfalse outside 0..MAX_KEYS-1
const char *Key_GetBinding(int keynum);   // may be null (never bound); "" outside the table
int Key_GetKey(const char *binding);      // lowest key with that binding (any case), or -1
// Both results -1, then the lowest and second-lowest key bound to `binding` (any case).
void Key_GetBindingByString(const char *binding, int *key1, int *key2);
// Ignored outside the table; marks the configuration for rewriting.
void Key_SetBinding(int keynum, const char *binding);
int Key_HashBinding(const char *binding);  // of the lower-cased text
void Key_KeynameCompletion(void (*callback)(const char *s));
void Key_ClearStates(void);  // releases every held key, as if each went up at time 0

// ---- the console's own key handling (presses only)
void Console_Key(int key);

// ---- the line editor (cl_field.cpp); positions in characters, offsets in bytes
void Field_KeyDownEvent(field_t *edit, int key);
void Field_CharEvent(field_t *edit, const char *text);
void Field_Paste(field_t *edit, clipboard_t clip);
// Coordinates in real pixels. Size 8 draws in the console font, any other size big characters.
void Field_VariableSizeDraw(field_t *edit, int x, int y, int size, brboolean showCursor,
                            brboolean noColorEscape, float alpha);
void Field_Draw(field_t *edit, int x, int y, brboolean showCursor, brboolean noColorEscape, float alpha);
void Field_BigDraw(field_t *edit, int x, int y, brboolean showCursor, brboolean noColorEscape);

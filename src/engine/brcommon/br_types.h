// br_types.h: the basic types, limits and macros every file of both
// deliverables uses (the boolean, vectors, handles, path and string limits,
// error kinds). Owns no state. Must stay includable from C++ and from the
// renderer library alike.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- the boolean of every interface
typedef enum { brfalse, brtrue } brboolean;

// ---- vectors and math types
typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
typedef vec_t vec5_t[5];
typedef vec_t matrix_t[16];  // column-major, translation in elements 12-14
typedef vec_t quat_t[4];     // x, y, z, w
typedef unsigned char byte;

// ---- handles
typedef int brhandle_t;
typedef int sfxHandle_t;
typedef int fileHandle_t;  // 1..63, 0 none
typedef int clipHandle_t;

// ---- limits
#define MAX_BRPATH 64         // game paths, terminator included
#define MAX_OSPATH 256        // operating-system paths
#define MAX_STRING_CHARS 1024 // one console line or command string
#define MAX_STRING_TOKENS 256 // tokens of one command line
#define MAX_TOKEN_CHARS 1024  // one token
#define MAX_INFO_STRING 1024
#define MAX_INFO_KEY 1024
#define MAX_INFO_VALUE 1024
#define BIG_INFO_STRING 8192
#define BIG_INFO_KEY 8192
#define BIG_INFO_VALUE 8192
#define MAX_CVAR_VALUE_STRING 256

#define ARRAY_LEN(x) ((int)(sizeof(x) / sizeof(*(x))))

// ---- error kinds of Com_Error
typedef enum {
  ERR_FATAL = 0,            // shuts everything down and ends the process
  ERR_VID_FATAL = 1,        // the same, keeping the profile lock for crash detection
  ERR_DROP = 2,             // disconnects the client, ends the current frame
  ERR_SERVERDISCONNECT = 3, // the same, for a server that went away
  ERR_DISCONNECT = 4        // the same, and shuts a local server down too
} errorParm_t;

// ---- printf checking for the engine's formatters
#if defined(__GNUC__)
#define BR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define BR_NORETURN __attribute__((noreturn))
#else
#define BR_PRINTF(f, a)
#define BR_NORETURN
#endif

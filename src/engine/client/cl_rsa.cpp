// cl_rsa.cpp: the client's RSA identity: the key pair that identifies the
// player to servers, its key file under the home path, and the public
// modulus as the connect packet carries it.
//
// Owns public_key and private_key (big numbers on the zone under
// TAG_CRYPTO) and the modulus text. Main thread only. The key file holds the
// private key: it is read only from the home path's own game folder (never
// from a pack a server may have sent, nor from the base path) and is created
// readable and writable by its owner only. Every size read from it is checked.
#include "client.h"
#include "crypto.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmp.h>
#include <nettle/buffer.h>
#include <nettle/rsa.h>

// ---- limits

#define RSA_KEY_FILE "pubkey"
#define RSA_BAD_SUFFIX ".bad"         // a key file that did not parse is kept under this name
#define RSA_KEY_FILE_MODE 0600
#define RSA_MAX_KEY_FILE (64 * 1024)  // a 2048-bit pair takes under 2 KiB
// The modulus travels in the connect packet's user info; a key too large
// for this is not one the engine can use.
#define RSA_MAX_MODULUS_HEX 2048

// ---- state

struct rsa_public_key public_key;
struct rsa_private_key private_key;

static brboolean rsaKeyInitialised;
static char rsaModulusHex[RSA_MAX_MODULUS_HEX + 2];  // mpz_get_str may add a sign byte

// ---- the key file

// "pubkey", or the profile's copy of it.
static void CL_RSAKeyFileName(char *qpath, int size) {
  if (cl_profile && cl_profile->string[0]) Com_sprintf(qpath, size, "profiles/%s/%s", cl_profile->string, RSA_KEY_FILE);
  else Br_strncpyz(qpath, RSA_KEY_FILE, size);
}

// Reads the file whole into a TAG_CRYPTO zone block. Answers the length
// (*data set), 0 for a missing or empty file, or -1 for one that is not a
// plain file or is too large to be a key (*data null in both cases).
static int CL_ReadKeyFile(const char *ospath, byte **data) {
  *data = nullptr;
  int fd = open(ospath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > RSA_MAX_KEY_FILE) {
    close(fd);
    return -1;
  }
  int len = (int)st.st_size;
  if (len == 0) {
    close(fd);
    return 0;
  }
  byte *buf = (byte *)Z_TagMalloc(len, TAG_CRYPTO);
  int got = 0;
  while (got < len) {
    ssize_t n = read(fd, buf + got, (size_t)(len - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (int)n;
  }
  close(fd);
  if (got == 0) {
    Z_Free(buf);
    return 0;
  }
  *data = buf;
  return got;
}

// Creates or replaces ospath with data, owner-only whatever the umask and
// whatever mode an older file had. False when it cannot be written whole.
static brboolean CL_WritePrivateFile(const char *ospath, const void *data, int len) {
  if (FS_CreatePath(ospath)) return brfalse;
  int fd = open(ospath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, RSA_KEY_FILE_MODE);
  if (fd < 0) return brfalse;
  brboolean ok = fchmod(fd, RSA_KEY_FILE_MODE) == 0 ? brtrue : brfalse;
  const byte *p = (const byte *)data;
  int left = len;
  while (ok && left > 0) {
    ssize_t n = write(fd, p, (size_t)left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = brfalse;
    else {
      p += n;
      left -= (int)n;
    }
  }
  if (close(fd) != 0) ok = brfalse;
  return ok;
}

static brboolean CL_RememberModulus(void) {
  if (mpz_sizeinbase(public_key.n, 16) > RSA_MAX_MODULUS_HEX) return brfalse;
  mpz_get_str(rsaModulusHex, 16, public_key.n);
  return brtrue;
}

// ---- the key pair

void CL_GenerateRSAKey(void) {
  CL_FreeRSAKey();
  rsa_public_key_init(&public_key);
  rsa_private_key_init(&private_key);
  rsaKeyInitialised = brtrue;

  char qpath[MAX_OSPATH], ospath[MAX_OSPATH];
  CL_RSAKeyFileName(qpath, sizeof(qpath));
  // A profile name that would lead out of the home path cannot hold a key.
  if (!FS_CheckSafeGamePath(qpath))
    Com_Error(ERR_FATAL, "Halvex RSA public-key could not open %s for write, RSA support will be disabled\n",
              RSA_KEY_FILE);
  FS_BuildOSHomePath(ospath, sizeof(ospath), qpath);

  byte *data;
  int len = CL_ReadKeyFile(ospath, &data);
  brboolean keepBad = brfalse;
  if (len != 0) {
    if (data && rsa_keypair_from_sexp(&public_key, &private_key, 0, (size_t)len, data) && CL_RememberModulus()) {
      Z_Free(data);
      Com_Printf("%s", Trans_Gettext("Halvex RSA public-key found.\n"));
      return;
    }
    Com_Printf("%s", Trans_Gettext("Invalid RSA keypair in RSAKey, regenerating\n"));
    keepBad = brtrue;
  } else {
    Com_Printf("%s", Trans_Gettext("Halvex RSA public-key file not found, regenerating\n"));
  }

  // A damaged identity is kept beside the new one, never lost silently.
  if (keepBad && data) {
    char badpath[MAX_OSPATH];
    Com_sprintf(badpath, sizeof(badpath), "%s%s", ospath, RSA_BAD_SUFFIX);
    if (!CL_WritePrivateFile(badpath, data, len))
      Com_Printf(Trans_Gettext("WARNING: could not keep the old key file as %s\n"), badpath);
  }
  if (data) Z_Free(data);

  // A half-parsed pair may hold values: start from clean records.
  rsa_public_key_clear(&public_key);
  rsa_private_key_clear(&private_key);
  rsa_public_key_init(&public_key);
  rsa_private_key_init(&private_key);
  mpz_set_ui(public_key.e, RSA_PUBLIC_EXPONENT);
  if (!rsa_generate_keypair(&public_key, &private_key, nullptr, brnettle_random, nullptr, nullptr, RSA_KEY_LENGTH,
                            0) ||
      !CL_RememberModulus())
    Com_Error(ERR_FATAL, "Error generating RSA keypair, RSA support will be disabled\n");

  struct nettle_buffer buffer;
  unsigned int capacity = 0;
  brnettle_buffer_init(&buffer, &capacity);
  if (!rsa_keypair_to_sexp(&buffer, nullptr, &public_key, &private_key))
    Com_Error(ERR_FATAL, "Error generating RSA keypair, RSA support will be disabled\n");

  brboolean written = CL_WritePrivateFile(ospath, buffer.contents, (int)buffer.size);
  nettle_buffer_clear(&buffer);
  if (!written)
    Com_Error(ERR_FATAL, "Halvex RSA public-key could not open %s for write, RSA support will be disabled\n",
              RSA_KEY_FILE);
  Com_Printf("%s", Trans_Gettext("Halvex RSA public-key generated\n"));
}

void CL_FreeRSAKey(void) {
  if (!rsaKeyInitialised) return;
  rsa_public_key_clear(&public_key);
  rsa_private_key_clear(&private_key);
  rsaKeyInitialised = brfalse;
  rsaModulusHex[0] = 0;
}

const char *CL_PublicKeyHex(void) { return rsaModulusHex; }

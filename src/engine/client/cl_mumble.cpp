// cl_mumble.cpp: the positional-audio link. Maps the shared block that an
// outside voice program creates and writes the player's position, front and
// up vectors into it every client frame.
//
// Owns the one mapping `lm`. Never creates the shared object, never maps an
// object smaller than the block (writing past its end would kill the
// process), and never reads anything back from it.
#include "client.h"
#include "client/cl_voip.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <wchar.h>

#define MUMBLE_NAME_CHARS 256
#define MUMBLE_DESCRIPTION_CHARS 2048
#define MUMBLE_CONTEXT_BYTES 256
#define MUMBLE_VERSION 2

typedef struct {
  uint32_t uiVersion;
  uint32_t uiTick;
  float fAvatarPosition[3];
  float fAvatarFront[3];
  float fAvatarTop[3];
  wchar_t name[MUMBLE_NAME_CHARS];
  float fCameraPosition[3];
  float fCameraFront[3];
  float fCameraTop[3];
  wchar_t identity[MUMBLE_NAME_CHARS];
  uint32_t context_len;
  unsigned char context[MUMBLE_CONTEXT_BYTES];
  wchar_t description[MUMBLE_DESCRIPTION_CHARS];
} LinkedMem;

// The outside program reads this layout: it must never move.
static_assert(sizeof(wchar_t) == 4, "the link's characters are 4 bytes");
static_assert(offsetof(LinkedMem, fAvatarPosition) == 8 && offsetof(LinkedMem, name) == 44 &&
                  offsetof(LinkedMem, fCameraPosition) == 1068 && offsetof(LinkedMem, identity) == 1104 &&
                  offsetof(LinkedMem, context_len) == 2128 && offsetof(LinkedMem, context) == 2132 &&
                  offsetof(LinkedMem, description) == 2388,
              "LinkedMem offsets");
static_assert(sizeof(LinkedMem) == MUMBLE_LINK_SIZE, "LinkedMem size");

static LinkedMem *lm;

static unsigned Mumble_RealUserId(void) { return (unsigned)getuid(); }
unsigned (*mumble_userId)(void) = Mumble_RealUserId;

// Converts text from the locale's encoding, cut to `chars` - 1 characters and a zero.
static void Mumble_Widen(wchar_t *out, int chars, const char *text) {
  size_t n = mbstowcs(out, text ? text : "", (size_t)chars - 1);
  if (n == (size_t)-1) n = 0;
  out[n < (size_t)chars ? n : (size_t)chars - 1] = 0;
}

int mumble_link(const char *name) {
  if (lm) return 0;
  char path[64];
  snprintf(path, sizeof(path), "/MumbleLink.%u", mumble_userId());
  int fd = shm_open(path, O_RDWR, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < (off_t)sizeof(LinkedMem)) {
    close(fd);
    return -1;
  }
  void *block = mmap(nullptr, sizeof(LinkedMem), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (block == MAP_FAILED) return -1;
  lm = (LinkedMem *)block;
  memset(lm, 0, sizeof(*lm));
  Mumble_Widen(lm->name, MUMBLE_NAME_CHARS, name);
  return 0;
}

int mumble_unlink(void) {
  if (!lm) return 0;
  munmap(lm, sizeof(LinkedMem));
  lm = nullptr;
  return 0;
}

int mumble_islinked(void) { return lm != nullptr; }

void mumble_update_coordinates2(const float avatarPosition[3], const float avatarFront[3], const float avatarTop[3],
                                const float cameraPosition[3], const float cameraFront[3], const float cameraTop[3]) {
  if (!lm) return;
  memcpy(lm->fAvatarPosition, avatarPosition, sizeof(lm->fAvatarPosition));
  memcpy(lm->fAvatarFront, avatarFront, sizeof(lm->fAvatarFront));
  memcpy(lm->fAvatarTop, avatarTop, sizeof(lm->fAvatarTop));
  memcpy(lm->fCameraPosition, cameraPosition, sizeof(lm->fCameraPosition));
  memcpy(lm->fCameraFront, cameraFront, sizeof(lm->fCameraFront));
  memcpy(lm->fCameraTop, cameraTop, sizeof(lm->fCameraTop));
  lm->uiVersion = MUMBLE_VERSION;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  lm->uiTick = (uint32_t)((uint64_t)tv.tv_sec * 1000u + (uint64_t)tv.tv_usec / 1000u);
}

void mumble_update_coordinates(const float position[3], const float front[3], const float top[3]) {
  mumble_update_coordinates2(position, front, top, position, front, top);
}

void mumble_set_identity(const char *identity) {
  if (lm) Mumble_Widen(lm->identity, MUMBLE_NAME_CHARS, identity);
}

void mumble_set_description(const char *description) {
  if (lm) Mumble_Widen(lm->description, MUMBLE_DESCRIPTION_CHARS, description);
}

void mumble_set_context(const unsigned char *context, size_t len) {
  if (!lm) return;
  size_t n = len < MUMBLE_CONTEXT_BYTES ? len : MUMBLE_CONTEXT_BYTES;
  memcpy(lm->context, context, n);
  lm->context_len = (uint32_t)n;
}

// Once per client frame while the link is wanted: the latest snapshot's view,
// in the link's axes (its second and third components are swapped).
void CL_UpdateMumble(void) {
  if (!lm) return;
  vec3_t forward, up, pos;
  AngleVectors(cl.snap.ps.viewangles, forward, nullptr, up);
  float scale = cl_mumbleScale ? cl_mumbleScale->value : 1.0f;
  for (int i = 0; i < 3; i++) pos[i] = cl.snap.ps.origin[i] * scale;
  float p[3] = {pos[0], pos[2], pos[1]};
  float f[3] = {forward[0], forward[2], forward[1]};
  float t[3] = {up[0], up[2], up[1]};
  if (cl_useMumble->integer > 1)
    fprintf(stderr, "%f %f %f, %f %f %f, %f %f %f\n", p[0], p[1], p[2], f[0], f[1], f[2], t[0], t[1], t[2]);
  mumble_update_coordinates(p, f, t);
}

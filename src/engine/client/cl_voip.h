// cl_voip.h: the client's voice chat (cl_voip.cpp) and the positional-audio
// link (cl_mumble.cpp), as the rest of the client and the tests reach them.
//
// Voice owns the codec states kept in clc and the capture and playback
// buffers; it reaches the sound system only through cl_voipSound, so that
// tests can put a fake microphone and a recording speaker there.
#pragma once

#include "br_types.h"

#define VOIP_MAX_PAYLOAD 1024      // encoded bytes of one batch, both directions
#define VOIP_MAX_BATCH_FRAMES 4    // frames encoded per capture step
#define VOIP_CAPTURE_SAMPLES 2048  // 16-bit samples of the capture buffer
#define VOIP_PLAYBACK_SAMPLES 4096 // 16-bit samples of the playback buffer
#define VOIP_MAX_LOST_FRAMES 100   // a larger gap resets the decoder instead of concealing
#define VOIP_SPATIAL 0x1           // received and sent flag: heard at the speaker's place
#define VOIP_DIRECT 0x2            // received flag: a plain stream at the player's gain
#define VOIP_TALKER_MSEC 500       // the talker display lasts this long after a batch

// What voice reaches of the sound system.
typedef struct {
  void (*StartCapture)(void);
  int (*AvailableCaptureSamples)(void);
  void (*Capture)(int samples, byte *data);
  void (*StopCapture)(void);
  void (*MasterGain)(float gain);
  void (*RawSamples)(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
                     int entityNum);
} clVoipSound_t;
extern clVoipSound_t cl_voipSound;

// The first snapshot of a connection: link the positional audio, set up the codec.
void CL_VoipFirstSnapshot(void);
void CL_VoipParseTargets(void);
void CL_Voip_f(void);
void CL_UpdateVoipIgnore(const char *idstr, brboolean ignore);
void SCR_DrawVoipMeter(void);
void SCR_DrawVoipSender(void);

// ---- the positional-audio link
#define MUMBLE_LINK_SIZE 10580  // the shared block's fixed size
int mumble_link(const char *name);
int mumble_unlink(void);
int mumble_islinked(void);
void mumble_update_coordinates(const float position[3], const float front[3], const float top[3]);
void mumble_update_coordinates2(const float avatarPosition[3], const float avatarFront[3], const float avatarTop[3],
                                const float cameraPosition[3], const float cameraFront[3], const float cameraTop[3]);
void mumble_set_identity(const char *identity);
void mumble_set_context(const unsigned char *context, size_t len);
void mumble_set_description(const char *description);
// The user id in the shared object's name; tests point it elsewhere.
extern unsigned (*mumble_userId)(void);

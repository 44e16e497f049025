// cin_ogm.cpp: the Ogg/Theora cinematic decoder: one Ogg file with one
// Vorbis and one Theora stream, read through the file system, decoded with
// libogg, libvorbis and libtheora's older decoding interface into one RGBA
// picture, with the sound kept up to half a second ahead on raw stream 0.
//
// Owns g_ogm, the one decoder of the engine, and the handle it serves: a new
// set-up ends the handle served before. Every size and rate the file gives is
// checked before it is used; the page bodies are searched within their length.
// Main thread only.
#include "client/cin_ogm.h"

#include "client/cl_cin.h"
#include "client/snd_public.h"

#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define OGM_READ_CHUNK 8192          // bytes asked of the file per feed of the synchroniser
#define OGM_RAW_FRAMES 1024          // stereo frames per hand-over to the sound system
#define OGM_MAX_SIDE 4096            // the largest coded width or height accepted
#define OGM_AUDIO_AHEAD_MSEC 499     // sound is decoded until it is this far ahead
#define OGM_AUDIO_WANTED_MSEC 399    // and wanted again once it is no further ahead than this
#define OGM_FRAME_SLACK_MSEC 20      // a picture due this soon counts as current
#define OGM_TIME_UNITS 10000000LL    // units of 100 ns in a second
#define OGM_UNITS_PER_MSEC 10000LL
#define OGM_SOUND_ENTITY -1          // the stream plays at the listener, unplaced
#define OGM_HEADER_PACKETS 3

typedef struct {
  fileHandle_t ogmFile;
  ogg_sync_state oy;
  ogg_stream_state os_audio;
  ogg_stream_state os_video;
  vorbis_dsp_state vd;
  vorbis_info vi;
  vorbis_comment vc;
  brboolean videoStreamIsTheora;
  theora_info th_info;
  theora_comment th_comment;
  theora_state th_state;
  yuv_buffer th_yuvbuffer;
  byte *outputBuffer;
  int outputWidht;
  int outputHeight;
  int outputBufferSize;
  int VFrameCount;
  int64_t Vtime_unit;
  int currentTime;
  // what has been set up, so a shutdown after any failure releases only that
  brboolean syncUp, audioUp, videoUp, vorbisInfoUp, vorbisDspUp, theoraInfoUp, theoraDecUp;
  int handle;  // the playback handle this decoder serves; -1 when none
  brboolean pictureDecoded;  // a data packet has been decoded since the set-up
} cin_ogm_t;

static cin_ogm_t g_ogm = {.handle = -1};
static short rawBuffer[OGM_RAW_FRAMES * 2];

// ---- reading

// 0 when the file has no more data.
static int OGM_FeedSync(void) {
  char *buf = ogg_sync_buffer(&g_ogm.oy, OGM_READ_CHUNK);
  if (!buf) return 0;
  const int got = FS_Read(buf, OGM_READ_CHUNK, g_ogm.ogmFile);
  if (got <= 0) return 0;
  ogg_sync_wrote(&g_ogm.oy, got);
  return got;
}

// Takes pages into both streams until each has had one; false when the
// synchroniser runs out of complete pages first without a page for either
// stream. Pages taken in before it ran out count: at the end of the file the
// last video pages follow the last sound page, and their frames would be lost.
static bool OGM_LoadPagesToStreams(void) {
  bool audio = false, video = false;
  ogg_page og;
  while (!(audio && video)) {
    if (ogg_sync_pageout(&g_ogm.oy, &og) != 1) return audio || video;
    const int serial = ogg_page_serialno(&og);
    if (g_ogm.audioUp && serial == g_ogm.os_audio.serialno) {
      ogg_stream_pagein(&g_ogm.os_audio, &og);
      audio = true;
    } else if (g_ogm.videoUp && serial == g_ogm.os_video.serialno) {
      ogg_stream_pagein(&g_ogm.os_video, &og);
      video = true;
    }
  }
  return true;
}

// The body from its second byte on, searched within its length.
static bool OGM_BodyNames(const ogg_page &og, const char *codec) {
  const size_t n = strlen(codec);
  if (!og.body || og.body_len < 1 || (size_t)og.body_len - 1 < n) return false;
  const unsigned char *body = og.body + 1;
  const size_t len = (size_t)og.body_len - 1;
  for (size_t i = 0; i + n <= len; i++)
    if (!memcmp(body + i, codec, n)) return true;
  return false;
}

// ---- setting up

static int OGM_Fail(int code, const char *message, const char *filename) {
  Com_Printf(Trans_Gettext(message), filename);
  return code;
}

static bool OGM_AtMostOneBit(uint32_t v) { return (v & (v - 1)) == 0; }

// The size and rate tests on the picture's numbers: coded width and height,
// frame-rate numerator and denominator. 0 when they pass, else the set-up's
// failure code (its message printed).
static int OGM_TestSizeAndRate(uint32_t width, uint32_t height, int64_t num, int64_t den, int64_t *unit,
                               const char *filename) {
  if (!OGM_AtMostOneBit(width))
    return OGM_Fail(-5, "^3WARNING: Video width of the OGM file isn't a power of 2 (%s)\n", filename);
  if (!OGM_AtMostOneBit(height))
    return OGM_Fail(-6, "^3WARNING: Video height of the OGM file isn't a power of 2 (%s)\n", filename);
  if (width > OGM_MAX_SIDE || height > OGM_MAX_SIDE)
    return OGM_Fail(-4, "^3WARNING: Video size of the OGM file is too large (%s)\n", filename);
  *unit = (num > 0 && den > 0) ? OGM_TIME_UNITS * den / num : 0;
  if (*unit < 1) return OGM_Fail(-7, "^3WARNING: Invalid frame rate in OGM file (%s)\n", filename);
  return 0;
}

// The Theora identification header read by hand before the library sees it:
// the library refuses a zero frame rate itself, which would hide the rate
// test's own answer behind "does not contain Theora data". Big-endian fields:
// frame width and height in 16-pixel blocks at 10 and 12, rate numerator and
// denominator at 22 and 26. 0 for any other packet or numbers that pass.
static int OGM_TestTheoraIdentification(const ogg_packet *op, const char *filename) {
  static const int kIdentBytes = 42;
  const unsigned char *p = op->packet;
  if (!p || op->bytes < kIdentBytes || p[0] != 0x80 || memcmp(p + 1, "theora", 6)) return 0;
  auto be = [p](int at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[at + i];
    return v;
  };
  int64_t unit;
  return OGM_TestSizeAndRate(be(10, 2) * 16, be(12, 2) * 16, be(22, 4), be(26, 4), &unit, filename);
}

// Collects the three header packets of one stream. headerin answers 0 when it
// takes a packet; only a refusal of the first is fatal. precheck (may be
// null) sees each packet first and answers a failure code or 0.
template <typename HeaderIn>
static int OGM_ReadHeaders(ogg_stream_state *os, HeaderIn headerin, const char *filename, const char *corrupt,
                           const char *missing, const char *notCodec,
                           int (*precheck)(const ogg_packet *, const char *) = nullptr) {
  ogg_packet op;
  int taken = 0;
  while (taken < OGM_HEADER_PACKETS) {
    const int r = ogg_stream_packetout(os, &op);
    if (r < 0) return OGM_Fail(-8, corrupt, filename);
    if (r == 0) {
      if (!OGM_LoadPagesToStreams() && !OGM_FeedSync()) return OGM_Fail(-10, missing, filename);
      continue;
    }
    if (precheck && taken == 0)
      if (const int refused = precheck(&op, filename)) return refused;
    if (headerin(&op) != 0 && taken == 0) return OGM_Fail(-9, notCodec, filename);
    taken++;
  }
  return 0;
}

int Cin_OGM_Init(const char *filename) {
  if (g_ogm.ogmFile) {
    Com_Printf(Trans_Gettext("^3WARNING: there is already an OGM running, which will be stopped before starting %s\n"),
               filename);
    const int previous = g_ogm.handle;
    Cin_OGM_Shutdown();
    CIN_EndDisplacedOgm(previous);
  }

  memset(&g_ogm, 0, sizeof(g_ogm));
  g_ogm.handle = currentHandle;
  FS_FOpenFileRead(filename, &g_ogm.ogmFile, brtrue);
  if (!g_ogm.ogmFile) return OGM_Fail(-1, "^3WARNING: Can't open OGM file for reading (%s)\n", filename);

  ogg_sync_init(&g_ogm.oy);
  g_ogm.syncUp = brtrue;
  ogg_page og;
  while (!g_ogm.audioUp || !g_ogm.videoUp) {
    const int r = ogg_sync_pageout(&g_ogm.oy, &og);
    if (r != 1) {
      if (r == 0 && !OGM_FeedSync()) break;
      continue;
    }
    if (OGM_BodyNames(og, "vorbis")) {
      if (g_ogm.audioUp) {
        Com_Printf(Trans_Gettext("^3WARNING: more than one audio stream in OGM file(%s). We will stay at the first one\n"),
                   filename);
      } else {
        ogg_stream_init(&g_ogm.os_audio, ogg_page_serialno(&og));
        ogg_stream_pagein(&g_ogm.os_audio, &og);
        g_ogm.audioUp = brtrue;
      }
    }
    if (OGM_BodyNames(og, "theora")) {
      if (g_ogm.videoUp) {
        Com_Printf(Trans_Gettext("^3WARNING: more than one video stream in OGM file(%s). We will stay at the first one\n"),
                   filename);
      } else {
        ogg_stream_init(&g_ogm.os_video, ogg_page_serialno(&og));
        ogg_stream_pagein(&g_ogm.os_video, &og);
        g_ogm.videoUp = brtrue;
        g_ogm.videoStreamIsTheora = brtrue;
      }
    }
  }
  if (!g_ogm.audioUp) return OGM_Fail(-2, "^3WARNING: Didn't find a Vorbis audio stream in %s\n", filename);
  if (!g_ogm.videoUp) return OGM_Fail(-3, "^3WARNING: Haven't found a video stream in OGM file (%s)\n", filename);

  vorbis_info_init(&g_ogm.vi);
  vorbis_comment_init(&g_ogm.vc);
  g_ogm.vorbisInfoUp = brtrue;
  int r = OGM_ReadHeaders(
      &g_ogm.os_audio, [](ogg_packet *op) { return vorbis_synthesis_headerin(&g_ogm.vi, &g_ogm.vc, op); }, filename,
      "^3WARNING: Corrupt Ogg packet while loading Vorbis headers (%s)\n",
      "^3WARNING: Couldn't find all Vorbis headers before end of OGM file (%s)\n",
      "^3WARNING: This Ogg bitstream does not contain Vorbis audio data (%s)\n");
  if (r) return r;
  // a later header the library refused leaves the decoder unusable
  if (vorbis_synthesis_init(&g_ogm.vd, &g_ogm.vi) != 0)
    return OGM_Fail(-11, "^3WARNING: Couldn't set up the decoders of the OGM file (%s)\n", filename);
  g_ogm.vorbisDspUp = brtrue;

  ROQ_GenYUVTables();
  theora_info_init(&g_ogm.th_info);
  theora_comment_init(&g_ogm.th_comment);
  g_ogm.theoraInfoUp = brtrue;
  r = OGM_ReadHeaders(
      &g_ogm.os_video,
      [](ogg_packet *op) { return theora_decode_header(&g_ogm.th_info, &g_ogm.th_comment, op); }, filename,
      "^3WARNING: Corrupt Ogg packet while loading Theora headers (%s)\n",
      "^3WARNING: Couldn't find all Theora headers before end of OGM file (%s)\n",
      "^3WARNING: This Ogg bitstream does not contain Theora data (%s)\n", OGM_TestTheoraIdentification);
  if (r) return r;

  // the sizes and the rate are the file's: test them before the decoder
  // allocates for them and before the clock divides by them
  int64_t unit;
  if (const int refused = OGM_TestSizeAndRate(g_ogm.th_info.width, g_ogm.th_info.height,
                                              g_ogm.th_info.fps_numerator, g_ogm.th_info.fps_denominator, &unit,
                                              filename))
    return refused;

  if (theora_decode_init(&g_ogm.th_state, &g_ogm.th_info) != 0)
    return OGM_Fail(-11, "^3WARNING: Couldn't set up the decoders of the OGM file (%s)\n", filename);
  g_ogm.theoraDecUp = brtrue;
  g_ogm.Vtime_unit = unit;

  Com_DPrintf("OGM-Init done (%s)\n", filename);
  return 0;
}

// ---- decoding

// Frame numbers and granule positions come from the file: a time past the
// int range is the end of time, never an overflow.
static int OGM_ClampMsec(int64_t msec) { return msec > INT_MAX ? INT_MAX : msec < INT_MIN ? INT_MIN : (int)msec; }

static int OGM_FrameMsec(int64_t frame) {
  if (frame > INT64_MAX / g_ogm.Vtime_unit) return INT_MAX;
  return OGM_ClampMsec(frame * g_ogm.Vtime_unit / OGM_UNITS_PER_MSEC);
}

static int OGM_AudioMsec(void) {
  if (g_ogm.vi.rate <= 0 || g_ogm.vd.granulepos > INT64_MAX / 1000) return INT_MAX;
  return OGM_ClampMsec(g_ogm.vd.granulepos * 1000 / g_ogm.vi.rate);
}

static short OGM_Sample(float f) {
  if (f != f) return 0;
  if (f >= -1.0f && f <= 1.0f) return (short)(f * 32767.0f);
  return f > 0 ? 32767 : -32767;
}

// True when audio wants more data.
static bool OGM_LoadAudio(void) {
  vorbis_block vb;
  vorbis_block_init(&g_ogm.vd, &vb);
  ogg_packet op;
  const int channels = g_ogm.vi.channels;
  while (OGM_AudioMsec() <= (int64_t)g_ogm.currentTime + OGM_AUDIO_AHEAD_MSEC) {
    float **pcm;
    int samples = vorbis_synthesis_pcmout(&g_ogm.vd, &pcm);
    if (samples > 0) {
      if (samples > OGM_RAW_FRAMES) samples = OGM_RAW_FRAMES;
      const float *left = pcm[0];
      const float *right = channels > 1 ? pcm[1] : pcm[0];
      for (int i = 0; i < samples; i++) {
        rawBuffer[2 * i] = OGM_Sample(left[i]);
        rawBuffer[2 * i + 1] = OGM_Sample(right[i]);
      }
      vorbis_synthesis_read(&g_ogm.vd, samples);
      S_RawSamples(0, samples, g_ogm.vi.rate, 2, 2, (const byte *)rawBuffer, 1.0f, OGM_SOUND_ENTITY);
      continue;
    }
    if (ogg_stream_packetout(&g_ogm.os_audio, &op) <= 0) break;
    if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&g_ogm.vd, &vb);
  }
  vorbis_block_clear(&vb);
  return OGM_AudioMsec() <= (int64_t)g_ogm.currentTime + OGM_AUDIO_WANTED_MSEC;
}

// The smallest s with full >> s == plane; -1 when there is none. An empty
// plane (no picture decoded yet) has none: it has no rows to read.
static int OGM_PlaneShift(int full, int plane) {
  if (plane <= 0) return -1;
  for (int s = 0; s < 31; s++) {
    if ((full >> s) == plane) return s;
    if ((full >> s) == 0) break;
  }
  return -1;
}

enum ogmVideo_t { OGM_VIDEO_NONE, OGM_VIDEO_PICTURE, OGM_VIDEO_ERROR };

static ogmVideo_t OGM_LoadVideoFrame(void) {
  ogg_packet op;
  while (ogg_stream_packetout(&g_ogm.os_video, &op) > 0) {
    // before the decoder has made a picture it has no planes to hand out:
    // what it answered would be stale pointers
    if (theora_decode_packetin(&g_ogm.th_state, &op) == 0 && op.bytes > 0) g_ogm.pictureDecoded = brtrue;
    if (!g_ogm.pictureDecoded) continue;
    const int64_t frame = theora_granule_frame(&g_ogm.th_state, g_ogm.th_state.granulepos);
    const int64_t due = (int64_t)g_ogm.currentTime * OGM_UNITS_PER_MSEC / g_ogm.Vtime_unit;
    if (!((frame > g_ogm.VFrameCount && frame >= due) || !g_ogm.outputBuffer)) continue;
    if (theora_decode_YUVout(&g_ogm.th_state, &g_ogm.th_yuvbuffer) != 0) continue;

    const int width = (int)g_ogm.th_info.width, height = (int)g_ogm.th_info.height;
    if (width != g_ogm.outputWidht || height != g_ogm.outputHeight) {
      g_ogm.outputWidht = width;
      g_ogm.outputHeight = height;
      Com_DPrintf("[Theora(ogg)]new resolution %dx%d\n", width, height);
    }
    const int64_t pixels = (int64_t)width * height;  // each side is at most 4096
    if (g_ogm.outputBufferSize < pixels) {
      g_ogm.outputBufferSize = (int)pixels;
      free(g_ogm.outputBuffer);
      g_ogm.outputBuffer = (byte *)malloc((size_t)pixels * 4);
      if (!g_ogm.outputBuffer) {
        g_ogm.outputBufferSize = 0;
        return OGM_VIDEO_ERROR;
      }
    }
    const yuv_buffer &yuv = g_ogm.th_yuvbuffer;
    const int yW = OGM_PlaneShift(width, yuv.y_width), uvW = OGM_PlaneShift(width, yuv.uv_width);
    const int yH = OGM_PlaneShift(height, yuv.y_height), uvH = OGM_PlaneShift(height, yuv.uv_height);
    const bool planesRead = yuv.y && yuv.u && yuv.v && std::abs(yuv.y_stride) >= yuv.y_width &&
                            std::abs(yuv.uv_stride) >= yuv.uv_width;
    if (yW < 0 || uvW < 0 || yH < 0 || uvH < 0 || !planesRead) {
      Com_Printf("%s", Trans_Gettext("[Theora] unexpected resolution in a YUV frame\n"));
      return OGM_VIDEO_ERROR;
    }
    if (g_ogm.outputBuffer)
      Frame_yuv_to_rgb24(yuv.y, yuv.u, yuv.v, width, height, yuv.y_stride, yuv.uv_stride, yW, uvW, yH, uvH,
                         g_ogm.outputBuffer);
    g_ogm.VFrameCount = (int)frame;
    return OGM_VIDEO_PICTURE;
  }
  return OGM_VIDEO_NONE;
}

// False when nothing could be transferred in the whole step: the video has
// ended. A pass that finds nothing after a picture only ends the step: the
// file is often read to its end long before its last frames are due.
static bool OGM_LoadFrame(void) {
  bool videoNeeded = true, audioWants = false, transferred = true, any = false;
  while (transferred && (videoNeeded || audioWants)) {
    transferred = false;
    if (videoNeeded) {
      const ogmVideo_t v = OGM_LoadVideoFrame();
      if (v != OGM_VIDEO_NONE) videoNeeded = false;
      if (v == OGM_VIDEO_PICTURE) transferred = true;
    }
    if (videoNeeded || audioWants) {
      if (OGM_LoadPagesToStreams()) transferred = true;
      else if (OGM_FeedSync() > 0) transferred = true;
    }
    if (g_ogm.VFrameCount > 1) audioWants = OGM_LoadAudio();
    any = any || transferred;
  }
  return any;
}

int Cin_OGM_Run(int time) {
  if (!g_ogm.ogmFile || !g_ogm.theoraDecUp) return 1;
  g_ogm.currentTime = time;
  for (;;) {
    if (g_ogm.VFrameCount && (int64_t)time + OGM_FRAME_SLACK_MSEC < OGM_FrameMsec(g_ogm.VFrameCount)) return 0;
    if (!OGM_LoadFrame()) return 1;
  }
}

byte *Cin_OGM_GetOutput(int *width, int *height) {
  if (width) *width = g_ogm.outputWidht;
  if (height) *height = g_ogm.outputHeight;
  return g_ogm.outputBuffer;
}

int Cin_OGM_ServedHandle(void) { return g_ogm.ogmFile ? g_ogm.handle : -1; }

void Cin_OGM_Shutdown(void) {
  if (g_ogm.theoraDecUp) theora_clear(&g_ogm.th_state);
  if (g_ogm.theoraInfoUp) {
    theora_comment_clear(&g_ogm.th_comment);
    theora_info_clear(&g_ogm.th_info);
  }
  free(g_ogm.outputBuffer);
  g_ogm.outputBuffer = nullptr;
  if (g_ogm.vorbisDspUp) vorbis_dsp_clear(&g_ogm.vd);
  if (g_ogm.vorbisInfoUp) {
    vorbis_comment_clear(&g_ogm.vc);
    vorbis_info_clear(&g_ogm.vi);
  }
  if (g_ogm.audioUp) ogg_stream_clear(&g_ogm.os_audio);
  if (g_ogm.videoUp) ogg_stream_clear(&g_ogm.os_video);
  if (g_ogm.syncUp) ogg_sync_clear(&g_ogm.oy);
  if (g_ogm.ogmFile) FS_FCloseFile(g_ogm.ogmFile);
  memset(&g_ogm, 0, sizeof(g_ogm));
  g_ogm.handle = -1;
}

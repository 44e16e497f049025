// tr_screenshot.cpp: the screenshot commands (TGA, JPEG, PNG), queued in
// the frame's command list and written when the back end reaches them, and
// the video-frame capture that hands encoded frames to the engine.
// Owns the name buffer of the last screenshot. Each queued record carries
// its own copy of the name, so that several screenshots in one frame write
// several files. Main thread.
#include "tr_local.h"

// ---- constants
#define TGA_HEADER_SIZE 18
#define SCREENSHOT_JPEG_QUALITY 90
#define MAX_SCREENSHOT_COUNTER 999

// ---- state
static char screenshotName[SCREENSHOT_NAME_CHARS];

// ---- queuing

// Whether a screenshot record of this frame's list already claims the name.
static brboolean R_ScreenshotQueued(const char *name) {
  const renderCommandList_t *list = &backEndData[tr.smpFrame]->commands;
  int pos = 0;
  while (pos + (int)sizeof(int) <= list->used) {
    const int id = *(const int *)(list->cmds + pos);
    const int size = R_CommandRecordSize(id);
    if (size <= 0) break;
    if (id == RC_SCREENSHOT && !strcmp(((const screenshotCommand_t *)(list->cmds + pos))->name, name)) return brtrue;
    pos += size;
  }
  return brfalse;
}

void R_TakeScreenshot(const char *extension, ssFormat_t format) {
  if (!backEndData[tr.smpFrame]) return;
  if (ri.Cmd_Argc() == 2) {
    Com_sprintf(screenshotName, sizeof(screenshotName), "screenshots/korvath-%s.%s", ri.Cmd_Argv(1), extension);
  } else {
    brtime_t t;
    ri.RealTime(&t);
    int counter = 0;
    for (;; counter++) {
      if (counter > MAX_SCREENSHOT_COUNTER) {
        ri.Printf(PRINT_ALL, "ScreenShot: Couldn't create a file\n");
        return;
      }
      Com_sprintf(screenshotName, sizeof(screenshotName), "screenshots/korvath_%04d-%02d-%02d_%02d%02d%02d_%03d.%s",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, counter, extension);
      if (!ri.FS_FileExists(screenshotName) && !R_ScreenshotQueued(screenshotName)) break;
    }
  }

  screenshotCommand_t *cmd = (screenshotCommand_t *)R_GetCommandBuffer(sizeof(*cmd));
  if (!cmd) return;
  ri.Printf(PRINT_ALL, "Wrote %s\n", screenshotName);
  cmd->commandId = RC_SCREENSHOT;
  cmd->x = 0;
  cmd->y = 0;
  cmd->width = glConfig.vidWidth;
  cmd->height = glConfig.vidHeight;
  Br_strncpyz(cmd->name, screenshotName, sizeof(cmd->name));
  cmd->fileName = cmd->name;
  cmd->format = format;
}

void R_ScreenShot_f(void) { R_TakeScreenshot("tga", SSF_TGA); }
void R_ScreenShotJPEG_f(void) { R_TakeScreenshot("jpg", SSF_JPEG); }
void R_ScreenShotPNG_f(void) { R_TakeScreenshot("png", SSF_PNG); }

// ---- writing (back end)

static int R_PackAlignment(void) {
  GLint packAlign = 1;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlign);
  return packAlign < 1 ? 1 : packAlign;
}

static byte *R_AlignUp(byte *p, int align) { return (byte *)(((uintptr_t)p + align - 1) & ~(uintptr_t)(align - 1)); }

// Reads the rectangle as RGB rows into an aligned place at or after dest
// and packs the rows tightly at dest. dest needs padded rows plus
// alignment slack.
static void R_ReadPixelsPacked(int x, int y, int width, int height, byte *dest, int packAlign) {
  const int lineLen = width * 3;
  const int padLen = (lineLen + packAlign - 1) / packAlign * packAlign;
  byte *aligned = R_AlignUp(dest, packAlign);
  glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, aligned);
  for (int row = 0; row < height; row++) memmove(dest + row * lineLen, aligned + row * padLen, lineLen);
}

static void R_ApplyScreenGamma(byte *pixels, int size) {
  // the file shows what the screen shows
  if (tr.overbrightBits > 0 && glConfig.deviceSupportsGamma) R_GammaCorrect(pixels, size);
}

const void *RB_TakeScreenshotCmd(const void *data) {
  const screenshotCommand_t *cmd = (const screenshotCommand_t *)data;
  // 2D pictures stay batched until something ends the batch: the file
  // shows them too
  if (tess.numIndexes) Tess_End();
  const int width = cmd->width, height = cmd->height;
  if (width > 0 && height > 0) {
    const int packAlign = R_PackAlignment();
    const int lineLen = width * 3;
    const int padLen = (lineLen + packAlign - 1) / packAlign * packAlign;
    const int header = cmd->format == SSF_TGA ? TGA_HEADER_SIZE : 0;
    byte *all = (byte *)ri.Hunk_AllocateTempMemory(padLen * height + packAlign - 1 + header);
    byte *pixels = all + header;
    R_ReadPixelsPacked(cmd->x, cmd->y, width, height, pixels, packAlign);
    const int size = lineLen * height;

    if (cmd->format == SSF_TGA) {
      memset(all, 0, TGA_HEADER_SIZE);
      all[2] = 2;  // uncompressed true colour
      all[12] = width & 255;
      all[13] = width >> 8;
      all[14] = height & 255;
      all[15] = height >> 8;
      all[16] = 24;
      for (int i = 0; i < size; i += 3) {
        const byte r = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = r;
      }
      R_ApplyScreenGamma(pixels, size);
      ri.FS_WriteFile(cmd->fileName, all, TGA_HEADER_SIZE + size);
    } else if (cmd->format == SSF_JPEG) {
      R_ApplyScreenGamma(pixels, size);
      SaveJPG(cmd->fileName, SCREENSHOT_JPEG_QUALITY, width, height, pixels);
    } else {
      R_ApplyScreenGamma(pixels, size);
      SavePNG(cmd->fileName, pixels, width, height, 3, brfalse);
    }
    ri.Hunk_FreeTempMemory(all);
  }
  return cmd + 1;
}

const void *RB_TakeVideoFrameCmd(const void *data) {
  const videoFrameCommand_t *cmd = (const videoFrameCommand_t *)data;
  if (!ri.CL_VideoRecording()) return cmd + 1;
  if (tess.numIndexes) Tess_End();  // the frame shows the pictures still batched

  const int packAlign = R_PackAlignment();
  const int width = cmd->width, height = cmd->height;
  const int lineLen = width * 3;
  byte *frame = cmd->captureBuffer;
  R_ReadPixelsPacked(0, 0, width, height, frame, packAlign);
  R_ApplyScreenGamma(frame, lineLen * height);

  if (cmd->motionJpeg) {
    const int size = SaveJPGToBuffer(cmd->encodeBuffer, lineLen * height, SCREENSHOT_JPEG_QUALITY, width, height, frame);
    ri.CL_WriteAVIVideoFrame(cmd->encodeBuffer, size);
  } else {
    // AVI rows: BGR, each padded with zeros to a multiple of 4 bytes
    const int aviLineLen = (lineLen + 3) & ~3;
    for (int row = 0; row < height; row++) {
      const byte *src = frame + row * lineLen;
      byte *dst = cmd->encodeBuffer + row * aviLineLen;
      for (int i = 0; i < lineLen; i += 3) {
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i];
      }
      memset(dst + lineLen, 0, aviLineLen - lineLen);
    }
    ri.CL_WriteAVIVideoFrame(cmd->encodeBuffer, aviLineLen * height);
  }
  return cmd + 1;
}

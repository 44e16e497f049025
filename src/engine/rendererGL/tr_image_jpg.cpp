// tr_image_jpg.cpp: the JPEG reader and the JPEG writers (to a file and to
// a caller's buffer, for screenshots and video frames), through libjpeg.
// Keeps no state between calls. A broken file while reading returns from
// the library to a jump point of the reader's own, which then raises the
// drop error outside the library's frames; a failure while writing stays
// the fatal error it always was. Main thread.
#include "tr_local.h"

#include <jpeglib.h>
#include <setjmp.h>

// ---- constants
#define JPEG_MESSAGE_CHARS 200
#define JPEG_MAX_PIXELS 0x1FFFFFFF
#define JPEG_NO_SUBSAMPLING_QUALITY 84  // above it, chroma at full resolution
#define JPEG_FILE_HEADER_ROOM 4096      // headers and tables beyond the raw pixel size

typedef struct {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  brboolean reading;  // errors return to the reader's jump point
  char message[JPEG_MESSAGE_CHARS];
} jpegErrorMgr_t;

typedef struct {
  struct jpeg_destination_mgr pub;
  byte *outfile;
  int size;
} my_destination_mgr;

// ---- library callbacks

static void R_JPGErrorExit(j_common_ptr cinfo) {
  jpegErrorMgr_t *err = (jpegErrorMgr_t *)cinfo->err;
  (*cinfo->err->format_message)(cinfo, err->message);
  if (err->reading) longjmp(err->jump, 1);
  jpeg_destroy(cinfo);
  ri.Error(ERR_FATAL, "%s", err->message);
}

static void R_JPGOutputMessage(j_common_ptr cinfo) {
  char buffer[JPEG_MESSAGE_CHARS];
  (*cinfo->err->format_message)(cinfo, buffer);
  ri.Printf(PRINT_ALL, "%s\n", buffer);
}

static void init_destination(j_compress_ptr cinfo) {
  my_destination_mgr *dest = (my_destination_mgr *)cinfo->dest;
  dest->pub.next_output_byte = dest->outfile;
  dest->pub.free_in_buffer = dest->size;
}

static boolean empty_output_buffer(j_compress_ptr cinfo) {
  my_destination_mgr *dest = (my_destination_mgr *)cinfo->dest;
  const int size = dest->size;
  jpeg_destroy_compress(cinfo);
  ri.Error(ERR_FATAL, "Output buffer for encoded JPEG image has insufficient size of %d bytes", size);
  return FALSE;
}

static void term_destination(j_compress_ptr cinfo) {}

static void jpegDest(j_compress_ptr cinfo, byte *outfile, int size) {
  if (!cinfo->dest)
    cinfo->dest = (struct jpeg_destination_mgr *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                           sizeof(my_destination_mgr));
  my_destination_mgr *dest = (my_destination_mgr *)cinfo->dest;
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  dest->outfile = outfile;
  dest->size = size;
}

// ---- reading

void LoadJPG(const char *filename, byte **pic, int *width, int *height, byte alphaByte) {
  *pic = nullptr;
  void *fbuffer = nullptr;
  const int len = ri.FS_ReadFile(filename, &fbuffer);
  if (!fbuffer) return;

  struct jpeg_decompress_struct cinfo;
  jpegErrorMgr_t jerr;
  byte *volatile out = nullptr;
  memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = R_JPGErrorExit;
  jerr.pub.output_message = R_JPGOutputMessage;
  jerr.reading = brtrue;
  jerr.message[0] = 0;

  if (setjmp(jerr.jump)) {
    // back from the library: release everything, then the drop error
    char message[JPEG_MESSAGE_CHARS];
    Br_strncpyz(message, jerr.message, sizeof(message));
    jpeg_destroy_decompress(&cinfo);
    if (out) ri.Free(out);
    ri.FS_FreeFile(fbuffer);
    ri.Error(ERR_DROP, "%s", message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, (unsigned char *)fbuffer, (unsigned long)(len > 0 ? len : 0));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);

  const unsigned w = cinfo.output_width, h = cinfo.output_height;
  const unsigned components = cinfo.output_components;
  const uint64_t pixels = (uint64_t)w * h;
  if (!w || !h || pixels * 4 > 0x7FFFFFFF || pixels > JPEG_MAX_PIXELS || components != 3) {
    jpeg_destroy_decompress(&cinfo);
    ri.FS_FreeFile(fbuffer);
    ri.Error(ERR_DROP, "LoadJPG: %s has an invalid image format: %dx%d*4=%d, components: %d", filename, (int)w,
             (int)h, (int)(w * h * 4), (int)components);
  }

  out = (byte *)ri.Z_Malloc((int)(pixels * 4));
  const int rowStride = (int)(w * components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = (JSAMPROW)(out + rowStride * cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // RGB rows to RGBA in place, from the last pixel backwards
  byte *buf = out;
  for (int64_t i = (int64_t)pixels - 1; i >= 0; i--) {
    buf[i * 4 + 3] = 255;
    buf[i * 4 + 2] = buf[i * 3 + 2];
    buf[i * 4 + 1] = buf[i * 3 + 1];
    buf[i * 4 + 0] = buf[i * 3 + 0];
  }
  *width = (int)w;
  *height = (int)h;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *pic = out;
  ri.FS_FreeFile(fbuffer);
}

// ---- writing

int SaveJPGToBuffer(byte *buffer, size_t bufSize, int quality, int image_width, int image_height,
                    byte *image_buffer) {
  struct jpeg_compress_struct cinfo;
  jpegErrorMgr_t jerr;
  memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = R_JPGErrorExit;
  jerr.pub.output_message = R_JPGOutputMessage;
  jerr.reading = brfalse;
  jpeg_create_compress(&cinfo);
  jpegDest(&cinfo, buffer, (int)bufSize);

  cinfo.image_width = image_width;
  cinfo.image_height = image_height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (quality > JPEG_NO_SUBSAMPLING_QUALITY) {
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const int rowStride = image_width * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // the input is stored bottom row first
    JSAMPROW row = &image_buffer[((cinfo.image_height - 1) - cinfo.next_scanline) * rowStride];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  const my_destination_mgr *dest = (const my_destination_mgr *)cinfo.dest;
  const int written = dest->size - (int)dest->pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  return written;
}

void SaveJPG(const char *filename, int quality, int image_width, int image_height, byte *image_buffer) {
  // A small picture's file is larger than its pixels (the tables alone are
  // hundreds of bytes): room for them keeps the write from being fatal.
  const size_t bufSize = (size_t)image_width * image_height * 3 + JPEG_FILE_HEADER_ROOM;
  byte *out = (byte *)ri.Hunk_AllocateTempMemory((int)bufSize);
  const int size = SaveJPGToBuffer(out, bufSize, quality, image_width, image_height, image_buffer);
  ri.FS_WriteFile(filename, out, size);
  ri.Hunk_FreeTempMemory(out);
}

// oggwriter.h: Ogg Vorbis images for sound fixtures, encoded with
// libvorbisenc: a tone of a given length, rate, channel count and stream
// serial number. Shared by the mkogg tool, the unit tests and the fuzz
// seeds. Concatenating two images of different serials makes a chained
// file. Header-only, host code; callers link vorbisenc, vorbis and ogg.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <string>

namespace oggw {

inline void Append(std::string &out, const ogg_page &pg) {
  out.append((const char *)pg.header, (size_t)pg.header_len);
  out.append((const char *)pg.body, (size_t)pg.body_len);
}

// `frames` frames of a sine of `hz` at amplitude 0.5 (0 frames: headers and
// end of stream only). Empty on an encoder failure.
inline std::string Encode(int rate, int channels, long frames, int serial, double hz = 440.0) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    vorbis_info_clear(&vi);
    return {};
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);

  std::string out;
  ogg_packet h, hc, hcode;
  vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
  ogg_stream_packetin(&os, &h);
  ogg_stream_packetin(&os, &hc);
  ogg_stream_packetin(&os, &hcode);
  ogg_page pg;
  while (ogg_stream_flush(&os, &pg)) Append(out, pg);

  const long piece = 1024;
  long done = 0;
  bool eos = false;
  while (!eos) {
    long n = frames - done < piece ? frames - done : piece;
    if (n > 0) {
      float **buf = vorbis_analysis_buffer(&vd, (int)n);
      for (long i = 0; i < n; i++)
        for (int c = 0; c < channels; c++)
          buf[c][i] = (float)(0.5 * std::sin(2 * M_PI * hz * (double)(done + i) / rate));
      vorbis_analysis_wrote(&vd, (int)n);
      done += n;
    } else {
      vorbis_analysis_wrote(&vd, 0);
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &pg)) {
          Append(out, pg);
          if (ogg_page_eos(&pg)) eos = true;
        }
      }
    }
    if (n <= 0) {
      while (ogg_stream_flush(&os, &pg)) {
        Append(out, pg);
        if (ogg_page_eos(&pg)) eos = true;
      }
      eos = true;
    }
  }

  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace oggw

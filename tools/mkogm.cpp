// mkogm.cpp: writes Ogg/Theora cinematic fixtures with libtheoraenc,
// libvorbisenc and libogg: a video of solid colours or colour bars at a
// chosen size and frame rate with a tone, and the stream layouts the
// decoder must find or refuse.
//   mkogm <out.ogm> [options]
//     --size WxH        64x64 (default), 256x128, 320x240, 256x240, ...
//     --fps N[/D]       frame rate (default 25)
//     --frames N        video frames (default 10)
//     --solid Y,U,V     every frame that colour (default 128,128,128)
//     --ramp            frame n solid grey of Y = 20 + 10 n (n below 24): the
//                       picture tells which frame it is
//     --bars            eight vertical bars: white, yellow, cyan, green,
//                       magenta, red, blue, black (full-range BT.601)
//     --channels 0|1|2  the tone's channels (default 2; 0: no Vorbis)
//     --rate HZ         the tone's sample rate (default 22050)
//     --no-theora       no video stream
//     --theora-first    the Theora first page before the Vorbis one
//     --two-vorbis      a second Vorbis stream (a lower tone) after the first
// Host code; never part of the engine.
#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  int width = 64, height = 64;
  int fpsNum = 25, fpsDen = 1;
  int frames = 10;
  int y = 128, u = 128, v = 128;
  bool bars = false, ramp = false;
  int channels = 2, rate = 22050;
  bool theora = true, theoraFirst = false, twoVorbis = false;
};

struct Page {
  double time;  // seconds at its end, for interleaving
  std::string bytes;
};

std::string PageBytes(const ogg_page &pg) {
  std::string s((const char *)pg.header, (size_t)pg.header_len);
  s.append((const char *)pg.body, (size_t)pg.body_len);
  return s;
}

// The eight bars, as Y, Cb, Cr.
const unsigned char kBars[8][3] = {{255, 128, 128}, {226, 0, 149}, {179, 171, 0}, {150, 44, 21},
                                   {105, 212, 235}, {76, 85, 255}, {29, 255, 107}, {0, 128, 128}};

struct Stream {
  std::vector<std::string> headers;  // header pages: the first is the stream's first page
  std::vector<Page> data;
};

bool EncodeVorbis(const Options &o, int serial, double hz, double seconds, Stream &out) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, o.channels, o.rate, 0.3f) != 0) return false;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_page pg;
  ogg_stream_packetin(&os, &h0);
  while (ogg_stream_flush(&os, &pg)) out.headers.push_back(PageBytes(pg));
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  while (ogg_stream_flush(&os, &pg)) out.headers.push_back(PageBytes(pg));

  const long total = (long)(seconds * o.rate);
  long done = 0;
  const long chunk = 1024;
  bool eos = false;
  while (!eos) {
    const long n = std::min(chunk, total - done);
    if (n > 0) {
      float **buf = vorbis_analysis_buffer(&vd, (int)n);
      for (long i = 0; i < n; i++) {
        const float s = (float)(0.5 * sin(2 * M_PI * hz * (double)(done + i) / o.rate));
        for (int c = 0; c < o.channels; c++) buf[c][i] = c == 1 ? -s : s;
      }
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
        // a page per packet: the decoder knows how far its sound has come
        // only from the granule positions that pages carry
        while (ogg_stream_flush(&os, &pg)) {
          out.data.push_back({(double)ogg_page_granulepos(&pg) / o.rate, PageBytes(pg)});
          if (ogg_page_eos(&pg)) eos = true;
        }
      }
    }
    if (n <= 0 && !eos) {
      while (ogg_stream_flush(&os, &pg)) {
        out.data.push_back({(double)ogg_page_granulepos(&pg) / o.rate, PageBytes(pg)});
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
  return true;
}

bool EncodeTheora(const Options &o, int serial, Stream &out) {
  th_info ti;
  th_info_init(&ti);
  ti.frame_width = (o.width + 15) & ~15;
  ti.frame_height = (o.height + 15) & ~15;
  ti.pic_width = o.width;
  ti.pic_height = o.height;
  ti.pic_x = ti.pic_y = 0;
  ti.fps_numerator = o.fpsNum;
  ti.fps_denominator = o.fpsDen;
  ti.aspect_numerator = ti.aspect_denominator = 1;
  ti.colorspace = TH_CS_UNSPECIFIED;
  ti.pixel_fmt = TH_PF_420;
  ti.target_bitrate = 0;
  ti.quality = 63;
  ti.keyframe_granule_shift = 6;
  th_enc_ctx *enc = th_encode_alloc(&ti);
  if (!enc) return false;
  th_comment tc;
  th_comment_init(&tc);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet op;
  ogg_page pg;
  bool first = true;
  while (th_encode_flushheader(enc, &tc, &op) > 0) {
    ogg_stream_packetin(&os, &op);
    if (first) {
      while (ogg_stream_flush(&os, &pg)) out.headers.push_back(PageBytes(pg));
      first = false;
    }
  }
  while (ogg_stream_flush(&os, &pg)) out.headers.push_back(PageBytes(pg));

  const int fw = ti.frame_width, fh = ti.frame_height;
  std::vector<unsigned char> Y((size_t)fw * fh), U((size_t)fw * fh / 4), V((size_t)fw * fh / 4);
  for (int r = 0; r < fh; r++)
    for (int c = 0; c < fw; c++) {
      const int bar = o.bars ? std::min(7, c * 8 / o.width) : -1;
      Y[(size_t)r * fw + c] = bar < 0 ? o.y : kBars[bar][0];
      if (!(r & 1) && !(c & 1)) {
        const size_t k = (size_t)(r / 2) * (fw / 2) + c / 2;
        U[k] = bar < 0 ? o.u : kBars[bar][1];
        V[k] = bar < 0 ? o.v : kBars[bar][2];
      }
    }
  th_ycbcr_buffer ycbcr;
  ycbcr[0] = {fw, fh, fw, Y.data()};
  ycbcr[1] = {fw / 2, fh / 2, fw / 2, U.data()};
  ycbcr[2] = {fw / 2, fh / 2, fw / 2, V.data()};
  for (int f = 0; f < o.frames; f++) {
    if (o.ramp) std::fill(Y.begin(), Y.end(), (unsigned char)std::min(255, 20 + 10 * f));
    if (th_encode_ycbcr_in(enc, ycbcr) != 0) return false;
    const bool last = f == o.frames - 1;
    while (th_encode_packetout(enc, last, &op) > 0) ogg_stream_packetin(&os, &op);
    // one page a frame keeps pages small and the interleaving fine
    while (ogg_stream_flush(&os, &pg))
      out.data.push_back({(double)(f + 1) * o.fpsDen / o.fpsNum, PageBytes(pg)});
  }
  ogg_stream_clear(&os);
  th_comment_clear(&tc);
  th_encode_free(enc);
  th_info_clear(&ti);
  return true;
}

bool ParsePair(const char *s, char sep, int &a, int &b) {
  const char *p = strchr(s, sep);
  a = atoi(s);
  if (p) b = atoi(p + 1);
  return a > 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: mkogm <out.ogm> [--size WxH] [--fps N[/D]] [--frames N] [--solid Y,U,V] [--bars] [--ramp]\n"
                    "             [--channels 0|1|2] [--rate HZ] [--no-theora] [--theora-first] [--two-vorbis]\n");
    return 2;
  }
  Options o;
  for (int i = 2; i < argc; i++) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--size" && more) {
      if (!ParsePair(argv[++i], 'x', o.width, o.height)) return 2;
    } else if (a == "--fps" && more) {
      o.fpsDen = 1;
      if (!ParsePair(argv[++i], '/', o.fpsNum, o.fpsDen)) return 2;
    } else if (a == "--frames" && more) {
      o.frames = atoi(argv[++i]);
    } else if (a == "--solid" && more) {
      if (sscanf(argv[++i], "%d,%d,%d", &o.y, &o.u, &o.v) != 3) return 2;
    } else if (a == "--ramp") {
      o.ramp = true;
    } else if (a == "--bars") {
      o.bars = true;
    } else if (a == "--channels" && more) {
      o.channels = atoi(argv[++i]);
    } else if (a == "--rate" && more) {
      o.rate = atoi(argv[++i]);
    } else if (a == "--no-theora") {
      o.theora = false;
    } else if (a == "--theora-first") {
      o.theoraFirst = true;
    } else if (a == "--two-vorbis") {
      o.twoVorbis = true;
    } else {
      fprintf(stderr, "mkogm: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.frames < 1 || o.channels < 0 || o.channels > 2 || o.fpsDen < 1) return 2;

  const double seconds = (double)o.frames * o.fpsDen / o.fpsNum;
  std::vector<Stream> streams;  // in the order of their first pages
  Stream video, audio, audio2;
  if (o.theora && !EncodeTheora(o, 0x7001, video)) {
    fprintf(stderr, "mkogm: the Theora encoder refused %dx%d\n", o.width, o.height);
    return 1;
  }
  if (o.channels > 0) {
    if (!EncodeVorbis(o, 0x5001, 440.0, seconds, audio) || (o.twoVorbis && !EncodeVorbis(o, 0x5002, 220.0, seconds, audio2))) {
      fprintf(stderr, "mkogm: the Vorbis encoder refused %d Hz, %d channels\n", o.rate, o.channels);
      return 1;
    }
  }
  if (o.theora && o.theoraFirst) streams.push_back(video);
  if (o.channels > 0) {
    streams.push_back(audio);
    if (o.twoVorbis) streams.push_back(audio2);
  }
  if (o.theora && !o.theoraFirst) streams.push_back(video);

  std::string file;
  for (const Stream &s : streams) file += s.headers[0];  // every first page comes before any other
  for (const Stream &s : streams)
    for (size_t i = 1; i < s.headers.size(); i++) file += s.headers[i];
  std::vector<Page> pages;
  for (const Stream &s : streams) pages.insert(pages.end(), s.data.begin(), s.data.end());
  std::stable_sort(pages.begin(), pages.end(), [](const Page &a, const Page &b) { return a.time < b.time; });
  for (const Page &p : pages) file += p.bytes;

  FILE *out = fopen(argv[1], "wb");
  if (!out || fwrite(file.data(), 1, file.size(), out) != file.size()) {
    fprintf(stderr, "mkogm: cannot write %s\n", argv[1]);
    return 1;
  }
  fclose(out);
  return 0;
}

// mkwav.cpp: writes the WAV files the build ships and the tests use.
//   mkwav hit <out.wav>          the default sound: a short decaying tone
//   mkwav tone <out.wav> <rate> <channels> <bits> <frames> [hz]
// Host code; never part of the engine.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wavwriter.h"

static int Usage() {
  fprintf(stderr, "usage: mkwav hit <out.wav> | mkwav tone <out.wav> <rate> <channels> <bits> <frames> [hz]\n");
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 3) return Usage();
  std::string file;
  if (!strcmp(argv[1], "hit")) {
    // 0.15 s at 22050 Hz mono: a 1200 Hz tone falling off quickly.
    const int rate = 22050, frames = rate * 15 / 100;
    file = wavw::Wav16(1, rate, frames, [&](int i, int) {
      double t = (double)i / rate;
      return (int)(12000 * std::exp(-t * 30) * std::sin(2 * M_PI * 1200 * t));
    });
  } else if (!strcmp(argv[1], "tone") && argc >= 7) {
    int rate = atoi(argv[3]), channels = atoi(argv[4]), bits = atoi(argv[5]), frames = atoi(argv[6]);
    double hz = argc > 7 ? atof(argv[7]) : 440.0;
    if (rate <= 0 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || frames < 0) return Usage();
    auto f = [&](int i, int) { return std::sin(2 * M_PI * hz * i / rate) * 0.5; };
    if (bits == 16) file = wavw::Wav16(channels, rate, frames, [&](int i, int c) { return (int)(f(i, c) * 32767); });
    else file = wavw::Wav8(channels, rate, frames, [&](int i, int c) { return 128 + (int)(f(i, c) * 127); });
  } else {
    return Usage();
  }
  FILE *out = fopen(argv[2], "wb");
  if (!out || fwrite(file.data(), 1, file.size(), out) != file.size()) {
    fprintf(stderr, "mkwav: cannot write %s\n", argv[2]);
    return 1;
  }
  fclose(out);
  return 0;
}

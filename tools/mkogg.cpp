// mkogg.cpp: writes Ogg Vorbis fixtures with libvorbisenc.
//   mkogg <out.ogg> <rate> <channels> <frames> [serial] [hz]
// Two outputs of different serials concatenated make a chained file.
// Host code; never part of the engine.
#include <cstdio>
#include <cstdlib>

#include "oggwriter.h"

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: mkogg <out.ogg> <rate> <channels> <frames> [serial] [hz]\n");
    return 2;
  }
  int rate = atoi(argv[2]), channels = atoi(argv[3]);
  long frames = atol(argv[4]);
  int serial = argc > 5 ? atoi(argv[5]) : 1;
  double hz = argc > 6 ? atof(argv[6]) : 440.0;
  std::string data = oggw::Encode(rate, channels, frames, serial, hz);
  if (data.empty()) {
    fprintf(stderr, "mkogg: the encoder refused %d Hz, %d channels\n", rate, channels);
    return 1;
  }
  FILE *out = fopen(argv[1], "wb");
  if (!out || fwrite(data.data(), 1, data.size(), out) != data.size()) {
    fprintf(stderr, "mkogg: cannot write %s\n", argv[1]);
    return 1;
  }
  fclose(out);
  return 0;
}

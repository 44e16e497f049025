// mkskel.cpp: writes the canonical skeletal fixtures of the project's
// writers (tools/md5writer.h, pskwriter.h, mdxwriter.h, mdmwriter.h) to
// files, for the black-box renderer runs:
//   mkskel md5mesh|md5anim|psk|psa|mdx|mdm <out>
// Writes only the named file; exit status 2 on bad arguments.
#include <stdio.h>
#include <string.h>

#include <string>

#include "md5writer.h"
#include "mdmwriter.h"
#include "pskwriter.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mkskel md5mesh|md5anim|psk|psa|mdx|mdm <out>\n");
    return 2;
  }
  const std::string kind = argv[1];
  std::string bytes;
  if (kind == "md5mesh") bytes = skelw::WriteMd5Mesh(skelw::CanonicalMd5());
  else if (kind == "md5anim") bytes = skelw::WriteMd5Anim(skelw::CanonicalMd5Anim());
  else if (kind == "psk") bytes = skelw::WritePsk(skelw::CanonicalPsk());
  else if (kind == "psa") bytes = skelw::WritePsa(skelw::CanonicalPsa());
  else if (kind == "mdx") bytes = skelw::WriteMdx(skelw::CanonicalMdx(3));
  else if (kind == "mdm") bytes = skelw::WriteMdm(skelw::CanonicalMdm());
  else {
    fprintf(stderr, "mkskel: unknown kind %s\n", argv[1]);
    return 2;
  }
  FILE *f = fopen(argv[2], "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    fprintf(stderr, "mkskel: cannot write %s\n", argv[2]);
    return 2;
  }
  fclose(f);
  return 0;
}

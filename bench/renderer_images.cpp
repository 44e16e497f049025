// renderer_images.cpp: the cost of the image cache: loading and uploading
// 256 generated, mipmapped 512 x 512 TGA images through the renderer's
// image lookup, against plain glTexImage2D of the same pixels already in
// memory, on Mesa's software GL through the probe build of the library and
// the host's fake engine services. Prints ratios, not times to compare
// across machines. Starts its own Xvfb when no display is set and ends it
// by its PID.
//   bench_renderer_images [images]
#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_renderer.h"
#include "../tools/imagewriter.h"

#define DEFAULT_IMAGES 256
#define IMAGE_SIDE 512

int main(int argc, char **argv) {
  const int count = argc > 1 ? atoi(argv[1]) : DEFAULT_IMAGES;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_images")) return 1;

  // the home: the shipped start-up images and the generated pictures
  const std::string home = Bench_MakeHome("benchimg");
  int status = home.empty() ? 1 : 0;
  std::vector<imgw::Picture> pictures;
  for (int i = 0; i < count && !status; i++) {
    imgw::Picture p = imgw::Pattern(IMAGE_SIDE, IMAGE_SIDE);
    p.At(0, 0)[0] = (uint8_t)i;  // each file its own
    const std::string file = imgw::Tga(p, {2, 32, false, 0, ""});
    FILE *f = fopen((home + "/img" + std::to_string(i) + ".tga").c_str(), "wb");
    if (!f || fwrite(file.data(), 1, file.size(), f) != file.size()) status = 1;
    if (f) fclose(f);
    pictures.push_back(std::move(p));
  }

  benchRenderer_t ren = {};
  const bool ok = !status && Bench_StartRenderer(&ren, "libzarnGL3probe.so", home);
  const glconfig_t &config = ren.config;
  if (ok && ren.probe) {
    const imageProbe_t *img = ren.probe()->images;
    double start = Bench_Now();
    int loaded = 0;
    for (int i = 0; i < count; i++)
      loaded += img->find(("img" + std::to_string(i) + ".tga").c_str(), 0, 0, 0, "", nullptr);
    glFinish();
    const double cache = Bench_Now() - start;

    std::vector<GLuint> textures(count);
    glGenTextures(count, textures.data());
    start = Bench_Now();
    for (int i = 0; i < count; i++) {
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, IMAGE_SIDE, IMAGE_SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   pictures[i].rgba.data());
    }
    glFinish();
    const double plain = Bench_Now() - start;
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(count, textures.data());
    printf("renderer_images: %d of %d mipmapped %dx%d images on %s\n", loaded, count, IMAGE_SIDE, IMAGE_SIDE,
           config.renderer_string);
    printf("renderer_images: read, decode, upload and mipmaps / plain glTexImage2D = %.2f\n", cache / plain);
    printf("renderer_images: per image, cache %.2f ms, plain %.2f ms\n", cache * 1000 / count, plain * 1000 / count);
  } else {
    printf("renderer_images: the renderer did not start\n");
    status = 1;
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}

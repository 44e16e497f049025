// fuzz_skel_models.cpp: skeletal model files under fuzzing. The first byte
// of an input picks the format (MD5 mesh text, PSK chunks, MDM, MDX), the
// rest is the file, handed to its loader as the registry would. A loaded
// MDM is then evaluated on the canonical MDX skeleton with frame numbers,
// blend factors and reFlags taken from the input, its tags looked up and
// its surfaces skinned on the CPU; a loaded MDX serves as every frame file
// of the canonical MDM. No input may crash, read outside its buffers or
// end the process; drop errors return to the loop.
#include <vector>

#include "../../tools/mdmwriter.h"
#include "probe_buffers.h"
#include "probe_skeletal.h"
#include "renderer_fuzz.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 128  // models loaded before the hunk is cleared
#define FUZZ_MDX_HANDLE 1
#define FUZZ_INPUT_MDX_HANDLE 2

static FuzzRenderer R;
static const skeletalProbe_t *skel;
static const buffersProbe_t *buf;
static model_t models[4];  // the canonical MDX, the canonical MDM, the input, the input as MDX
static trRefEntity_t entity;

static void Start(void) {
  R.Start("fuzzskel");
  skel = R.Probe<R_ProbeSkeletal_t>("R_ProbeSkeletal")();
  buf = R.Probe<R_ProbeBuffers_t>("R_ProbeBuffers")();
}

// The buffer lists the last start made live in tr, which the bench wipes: they are given back
// first, while the buffer records they name are still on the hunk.
static void Restart(void) {
  if (buf->tr->vbos.elements || buf->tr->ibos.elements) buf->shutdownVBOs();  // none before the first bench
  Fake_HunkClear();
  R.Bench();
  skel->initBuffers();
  skel->glConfig2->vboVertexSkinningAvailable = brtrue;
  skel->glConfig2->maxVertexSkinningBones = 12;
  memset(models, 0, sizeof(models));
  std::string mdx = skelw::WriteMdx(skelw::CanonicalMdx(3));
  std::string mdm = skelw::WriteMdm(skelw::CanonicalMdm());
  if (!skel->loadMDX(&models[0], mdx.data(), (int)mdx.size(), "fuzz.mdx")) abort();
  if (!skel->loadMDM(&models[1], mdm.data(), (int)mdm.size(), "fuzz.mdm")) abort();
  skel->setModel(FUZZ_MDX_HANDLE, &models[0]);
}

static int Byte(const uint8_t *data, size_t size, size_t i) { return i < size ? data[i] : 0; }

// Bones, tags and CPU skinning of an MDM entity whose state comes from the input.
static void Evaluate(mdmModel_t *mdm, brhandle_t mdxHandle, const uint8_t *data, size_t size) {
  memset(&entity, 0, sizeof(entity));
  refEntity_t *e = &entity.e;
  AxisClear(e->axis);
  AxisClear(e->torsoAxis);
  e->frameModel = e->oldframeModel = e->torsoFrameModel = e->oldTorsoFrameModel = mdxHandle;
  e->frame = Byte(data, size, 1) - 8;
  e->oldframe = Byte(data, size, 2) - 8;
  e->torsoFrame = Byte(data, size, 3) - 8;
  e->oldTorsoFrame = Byte(data, size, 4) - 8;
  e->backlerp = Byte(data, size, 5) / 255.0f;
  e->torsoBacklerp = Byte(data, size, 6) / 255.0f;
  e->reFlags = Byte(data, size, 7);
  const int all[MD5_MAX_BONES + 2] = {-1, 0, 1, 2, 3, 127, 128};
  skel->calcBones(e, all, 7);
  orientation_t tag;
  for (int start = -1; start <= mdm->numTags; start++)
    for (int t = 0; t < mdm->numTags && t < 4; t++) skel->getBoneTag(&tag, mdm, start, e, mdm->tags[t].name);
  trRefEntity_t *saved = skel->backEnd->currentEntity;
  skel->backEnd->currentEntity = &entity;
  for (int s = 0; s < mdm->numSurfaces && s < 8; s++) {
    skel->tess->numVertexes = skel->tess->numIndexes = 0;
    skel->tessMDM(&mdm->surfaces[s]);
  }
  skel->backEnd->currentEntity = saved;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int inputs;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  if (size < 1) return 0;
  // the loaders get the bytes as the file services hand them over: NUL-ended
  std::vector<char> *file = new std::vector<char>(data + 1, data + size);
  file->push_back(0);
  const int fileSize = (int)size - 1;
  if (setjmp(fakeDropJump) == 0) {
    model_t *mod = &models[2];
    memset(mod, 0, sizeof(*mod));
    switch (data[0] % 4) {
      case 0: skel->loadMD5(mod, file->data(), fileSize, "fuzz.md5mesh"); break;
      case 1: skel->loadPSK(mod, file->data(), fileSize, "fuzz.psk"); break;
      case 2:
        if (skel->loadMDM(mod, file->data(), fileSize, "fuzz.mdm")) Evaluate(mod->mdm, FUZZ_MDX_HANDLE, data, size);
        break;
      default:
        if (skel->loadMDX(mod, file->data(), fileSize, "fuzz.mdx")) {
          skel->setModel(FUZZ_INPUT_MDX_HANDLE, mod);
          Evaluate(models[1].mdm, FUZZ_INPUT_MDX_HANDLE, data + size - (size > 8 ? 8 : size), size > 8 ? 8 : size);
          skel->setModel(FUZZ_INPUT_MDX_HANDLE, &models[0]);
        }
        break;
    }
  }
  delete file;  // a drop error above skips nothing with a destructor: the buffer lives outside the jump
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}

// codec_test.cpp: the WAV header walk against a table of malformed and
// unusual headers, the codec choice by extension, and Ogg Vorbis loads and
// streams from files the project's encoder writes.
#include "snd_fixture.h"

namespace {

using wavw::Chunk;

// The argument counts bytes, not samples: Pcm(200) is 100 samples of 16-bit mono but 200 of 8-bit
// mono.
std::string Pcm(int bytes) { return std::string((size_t)bytes, '\x10'); }

// The header walk of an image held in a buffer of exactly its size, so that
// a read past the end shows under the address sanitizer.
int Parse(const std::string &image, snd_info_t *info, std::string *printed = nullptr) {
  // An empty image is passed as null with length 0, so the walk has to check the length before it
  // reads.
  std::vector<byte> exact(image.begin(), image.end());
  // The walk reports a missing chunk by printing, so its text is captured here for the caller to
  // compare. Each capture is closed before Parse returns, since googletest allows one stdout
  // capture at a time.
  testing::internal::CaptureStdout();
  int at = S_ParseWavHeader(exact.empty() ? nullptr : exact.data(), (int)exact.size(), info);
  std::string out = testing::internal::GetCapturedStdout();
  if (printed) *printed = out;
  return at;
}

// Gives a chunk a length field that disagrees with its body. The body stays as it was, so
// Fake(wavw::Data(Pcm(300)), 1000000) claims a million bytes with 300 behind it, and the walk is
// expected to answer 300.
Chunk Fake(Chunk c, uint32_t length) {
  c.fakeLength = true;
  c.length = length;
  return c;
}

// Lengths that lie are treated by place. A data length past the end of the file is cut to what is
// there, while a zero or negative length on a chunk ends the search, so a data chunk after it
// counts as missing. An fmt length past the end still lets the fields be read, but leaves no data
// chunk to find.
TEST(WavHeader, TableOfHeaders) {
  struct {
    const char *what;
    std::string image;
    int size;  // -1: refused
    // Counts frames, one value per channel: 400 bytes of 16-bit stereo are 400 / (2 * 2) = 100,
    // and 2 bytes of it are no frame at all, which is refused.
    int samples;
    // A missing chunk is named, while unusable fmt values are refused in silence; codec_load
    // prints its own line for those.
    const char *message;  // printed by the walk, "" for none
  } cases[] = {
      {"plain", wavw::File({wavw::Fmt(1, 22050, 16), wavw::Data(Pcm(200))}), 200, 100, ""},
      {"fmt of 18 bytes", wavw::File({wavw::Fmt(1, 22050, 16, 2), wavw::Data(Pcm(200))}), 200, 100, ""},
      {"LIST before fmt", wavw::File({Chunk{"LIST", "INFOxxxx"}, wavw::Fmt(2, 22050, 16), wavw::Data(Pcm(400))}),
       400, 100, ""},
      {"odd chunk before data",
       wavw::File({wavw::Fmt(1, 11025, 8), Chunk{"junk", "abc"}, wavw::Data(Pcm(10))}), 10, 10, ""},
      {"zero-length chunk before data",
       wavw::File({wavw::Fmt(1, 22050, 16), Chunk{"fact", ""}, wavw::Data(Pcm(200))}), -1, 0, "No ‘data’ chunk\n"},
      {"no fmt", wavw::File({wavw::Data(Pcm(200))}), -1, 0, "No ‘fmt’ chunk\n"},
      {"no data", wavw::File({wavw::Fmt(1, 22050, 16)}), -1, 0, "No ‘data’ chunk\n"},
      {"shorter than the RIFF header", std::string("RIFF\x04\0\0", 7), -1, 0, "No ‘fmt’ chunk\n"},
      {"empty file", std::string(), -1, 0, "No ‘fmt’ chunk\n"},
      {"4 bits per sample", wavw::File({wavw::Fmt(1, 22050, 4), wavw::Data(Pcm(200))}), -1, 0, ""},
      {"24 bits per sample", wavw::File({wavw::Fmt(1, 22050, 24), wavw::Data(Pcm(300))}), -1, 0, ""},
      {"32-bit float", wavw::File({wavw::Fmt(1, 22050, 32), wavw::Data(Pcm(400))}), -1, 0, ""},
      {"3 channels", wavw::File({wavw::Fmt(3, 22050, 16), wavw::Data(Pcm(600))}), -1, 0, ""},
      {"0 channels", wavw::File({wavw::Fmt(0, 22050, 16), wavw::Data(Pcm(600))}), -1, 0, ""},
      {"rate 0", wavw::File({wavw::Fmt(1, 0, 16), wavw::Data(Pcm(200))}), -1, 0, ""},
      {"negative rate", wavw::File({wavw::Fmt(1, -22050, 16), wavw::Data(Pcm(200))}), -1, 0, ""},
      {"fmt shorter than its fields", wavw::File({Chunk{"fmt ", "\1\0\1\0"}, wavw::Data(Pcm(200))}), -1, 0, ""},
      {"odd data length with its pad byte", wavw::File({wavw::Fmt(1, 22050, 8), wavw::Data(Pcm(201))}), 202, 202,
       ""},
      {"odd data length without a pad byte",
       wavw::File({wavw::Fmt(1, 22050, 8), [] {
                     Chunk c = wavw::Data(Pcm(201));
                     // Without the pad byte the file ends right after byte 201, so the size stays
                     // 201. The case before it has the pad byte and expects 202, the pad counted
                     // as a sample.
                     c.pad = false;
                     return c;
                   }()}),
       201, 201, ""},
      {"data length beyond the file", wavw::File({wavw::Fmt(1, 22050, 16), Fake(wavw::Data(Pcm(300)), 1000000)}),
       300, 150, ""},
      {"data length near 2^31", wavw::File({wavw::Fmt(2, 22050, 16), Fake(wavw::Data(Pcm(40)), 0x7FFFFFFF)}), 40,
       10, ""},
      {"negative chunk length", wavw::File({wavw::Fmt(1, 22050, 16), Fake(wavw::Data(Pcm(40)), 0x80000000u)}), -1,
       0, "No ‘data’ chunk\n"},
      {"skip length beyond the file", wavw::File({Fake(Chunk{"LIST", "x"}, 0x7FFFFFF0), wavw::Fmt(1, 22050, 16)}),
       -1, 0, "No ‘fmt’ chunk\n"},
      {"data without one whole frame", wavw::File({wavw::Fmt(2, 22050, 16), wavw::Data(Pcm(2))}), -1, 0, ""},
      {"fmt length beyond the file", wavw::File({Fake(wavw::Fmt(1, 22050, 16), 5000), wavw::Data(Pcm(20))}), -1, 0,
       "No ‘data’ chunk\n"},
  };
  for (auto &c : cases) {
    snd_info_t info;
    std::string printed;
    int at = Parse(c.image, &info, &printed);
    if (c.size < 0) {
      EXPECT_EQ(at, -1) << c.what;
    } else {
      // An assertion rather than an expectation: with no valid offset the fields checked below
      // mean nothing, so the test stops here.
      ASSERT_GT(at, 0) << c.what;
      EXPECT_EQ(info.size, c.size) << c.what;
      EXPECT_EQ(info.samples, c.samples) << c.what;
      EXPECT_LE(at + info.size, (int)c.image.size() + 1) << c.what;
      // The data's position comes back as the return value; dataofs has to be written as 0, since
      // info is not initialised here.
      EXPECT_EQ(info.dataofs, 0) << c.what;
    }
    EXPECT_EQ(printed, c.message) << c.what;
  }
}

// Cuts the file at every byte, from nothing to the whole, so the end falls inside chunk headers,
// inside the longer fmt and around the odd LIST chunk's padding. A refusal is fine at any cut; an
// accepted prefix may not claim more data than it holds.
TEST(WavHeader, EveryPrefixOfAFileIsSafe) {
  std::string file = wavw::File({Chunk{"LIST", "INFOabc"}, wavw::Fmt(2, 44100, 16, 6), Chunk{"fact", "1234"},
                                 wavw::Data(Pcm(64))});
  for (size_t n = 0; n <= file.size(); n++) {
    snd_info_t info;
    int at = Parse(file.substr(0, n), &info);
    if (at >= 0) {
      EXPECT_LE((size_t)at + (size_t)info.size, n) << n;
    }
  }
}

// The file system's developer lines would be mixed into the codecs' messages.
class CodecTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    Cvar_Set("developer", "0");
  }
};

TEST_F(CodecTest, LoaderMessagesAndSizes) {
  // The upper-case extension must still pick the WAV codec. Sample i holds the value i, so the
  // last one shows that the data was read to its end.
  Put("sound/ok.WAV", wavw::Wav16(1, 22050, 300, [](int i, int) { return i; }));
  Put("sound/bits4.wav", wavw::File({wavw::Fmt(1, 22050, 4), wavw::Data(Pcm(100))}));
  Put("sound/trunc.wav", wavw::File({wavw::Fmt(1, 22050, 16), Fake(wavw::Data(Pcm(100)), 5000)}));
  // The file exists, so its refusal comes from the extension and not from a failed read.
  Put("sound/x.mp3", "ID3");
  Start();
  codec_init();
  struct {
    const char *name;
    int size;  // -1: refused
    const char *printed;
  } cases[] = {
      {"sound/ok.WAV", 600, ""},
      {"sound/bits4.wav", -1, "Can't understand wav file sound/bits4.wav\n"},
      {"sound/trunc.wav", 100, ""},
      {"sound/missing.wav", -1, "Can't read sound file sound/missing.wav\n"},
      {"sound/x.mp3", -1, "Unknown extension for sound/x.mp3\n"},
      {"sound/nothing", -1, "Unknown extension for sound/nothing\n"},
  };
  for (auto &c : cases) {
    snd_info_t info;
    void *data = nullptr;
    std::string out = Output([&] { data = codec_load(c.name, &info); });
    EXPECT_EQ(out, c.printed) << c.name;
    if (c.size < 0) {
      EXPECT_EQ(data, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(data, nullptr) << c.name;
    EXPECT_EQ(info.size, c.size) << c.name;
    if (!strcmp(c.name, "sound/ok.WAV")) {
      int16_t v;
      // Sample 299 starts at byte 598, the last two of the 600. It is copied out because a byte
      // buffer should not be read through an int16_t pointer.
      memcpy(&v, (byte *)data + 2 * 299, 2);
      EXPECT_EQ(v, 299);
    }
    Hunk_FreeTempMemory(data);
  }
}

TEST_F(CodecTest, ExtensionlessNamesFindOggBeforeWav) {
  // The lengths tell the files apart: 3000 samples can only come from the Ogg file, 100 from a
  // WAV.
  Put("sound/x.wav", Dc16(1, 22050, 100, 5));
  Put("sound/x.ogg", oggw::Encode(22050, 1, 3000, 3));
  Put("sound/y.wav", Dc16(1, 22050, 100, 5));
  Start();
  codec_init();
  snd_info_t info;
  void *data = codec_load("sound/x", &info);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(info.samples, 3000) << "the Ogg file";
  EXPECT_EQ(info.width, 2);
  Hunk_FreeTempMemory(data);
  data = codec_load("sound/y", &info);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(info.samples, 100);
  Hunk_FreeTempMemory(data);
  // The last dot decides, so the one in the directory name is passed over.
  EXPECT_STREQ(findExtension("a.b/c.ogg"), ".ogg");
  EXPECT_EQ(findExtension("sound/x"), nullptr);
}

TEST_F(CodecTest, OggFilesOpenOnlyWhenPlayable) {
  std::string a = oggw::Encode(44100, 2, 5000, 11), b = oggw::Encode(22050, 2, 1000, 12);
  Put("music/stereo.ogg", a);
  // Two complete streams end to end with different rates, which the single rate in info could not
  // describe.
  Put("music/chained.ogg", a + b);
  Put("music/empty.ogg", oggw::Encode(22050, 2, 0, 13));
  Put("music/cut.ogg", a.substr(0, a.size() / 2));
  Put("music/junk.ogg", std::string(5000, 'x'));
  Start();
  codec_init();

  snd_stream_t *s = codec_open("music/stereo.ogg");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->info.rate, 44100);
  EXPECT_EQ(s->info.channels, 2);
  EXPECT_EQ(s->info.samples, 5000);
  EXPECT_EQ(s->info.size, 5000 * 4);
  std::vector<byte> pcm(40000);
  int total = 0;
  // Reads may come back short, so only their sum is checked: 5000 frames * 4 bytes = 20000. The
  // limit of 100 rounds keeps a stream that never reports its end from hanging the test.
  for (int i = 0; i < 100; i++) {
    int got = codec_read(s, 3000, pcm.data());
    if (got <= 0) break;
    total += got;
  }
  EXPECT_EQ(total, 20000);
  codec_close(s);

  EXPECT_EQ(codec_open("music/chained.ogg"), nullptr);
  EXPECT_EQ(codec_open("music/junk.ogg"), nullptr);
  s = codec_open("music/empty.ogg");
  // An empty stream may be refused or may open and give no bytes; the full load below must refuse
  // it.
  if (s) {
    EXPECT_EQ(codec_read(s, 1000, pcm.data()), 0);
    codec_close(s);
  }
  snd_info_t info;
  EXPECT_EQ(codec_load("music/empty.ogg", &info), nullptr);
  // A cut file keeps only what it decodes.
  void *data = codec_load("music/cut.ogg", &info);
  if (data) {
    EXPECT_LT(info.samples, 5000);
    EXPECT_EQ(info.size, info.samples * 4);
    Hunk_FreeTempMemory(data);
  }
}

TEST_F(CodecTest, WavStreamReadsWhatTheFileHas) {
  Put("music/trunc.wav", wavw::File({wavw::Fmt(2, 22050, 16), Fake(wavw::Data(Pcm(1000)), 90000)}));
  Start();
  codec_init();
  snd_stream_t *s = codec_open("music/trunc.wav");
  ASSERT_NE(s, nullptr);
  // The claimed 90000 bytes are already cut to the real 1000 on opening, so the reads give 600,
  // then the remaining 400, then 0, and pos stops at 1000.
  EXPECT_EQ(s->info.size, 1000);
  std::vector<byte> buf(4096);
  EXPECT_EQ(codec_read(s, 600, buf.data()), 600);
  EXPECT_EQ(codec_read(s, 600, buf.data()), 400);
  EXPECT_EQ(codec_read(s, 600, buf.data()), 0);
  EXPECT_EQ(s->pos, 1000);
  codec_close(s);
}

}  // namespace

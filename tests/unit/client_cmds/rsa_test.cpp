// rsa_test.cpp: the client's key pair and its key file: first start, the
// next start, damaged and empty files, keys planted in packs or the base
// path, profiles, file modes, and a key file that cannot be written.
#include "client_fixture.h"

#include <gmp.h>
#include <nettle/rsa.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Binary mode keeps the key bytes exact. A missing file reads as an empty string.
std::string FileBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The -1 for a path that cannot be examined doubles as the tests' check that a file is absent.
int ModeOf(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

// The public modulus of a key file as lower-case hex, "" when it holds no pair.
std::string ModulusOf(const std::string &sexp) {
  struct rsa_public_key pub;
  struct rsa_private_key priv;
  // Both structures have to be initialised before parsing and cleared afterwards, whether or not
  // the text holds a key.
  rsa_public_key_init(&pub);
  rsa_private_key_init(&priv);
  std::string hex;
  // The 0 sets no upper limit on the key size, so the size is checked separately below.
  if (rsa_keypair_from_sexp(&pub, &priv, 0, sexp.size(), (const uint8_t *)sexp.data())) {
    EXPECT_EQ(mpz_sizeinbase(pub.n, 2), 2048u);
    EXPECT_EQ(mpz_get_ui(pub.e), 65537u);
    char *s = mpz_get_str(nullptr, 16, pub.n);
    hex = s;
    // mpz_get_str allocated the string with GMP's own allocator, so it has to go back through
    // GMP's matching free function, which also takes the size with the terminator.
    void (*freefunc)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefunc);
    freefunc(s, strlen(s) + 1);
  }
  rsa_public_key_clear(&pub);
  rsa_private_key_clear(&priv);
  return hex;
}

}  // namespace

class ClientKey : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    umask(0);  // the key file's mode must not depend on the umask
  }
  void TearDown() override {
    // Drops the key held in memory so that the next test starts without one.
    CL_FreeRSAKey();
    ClientTest::TearDown();
  }
  std::string KeyFile() { return home + "/main/pubkey"; }
  std::string Generate() {
    return Printed([] { CL_GenerateRSAKey(); });
  }
};

TEST_F(ClientKey, FirstStartMakesAnOwnerOnlyKeyThatTheNextStartFinds) {
  Start();
  EXPECT_EQ(CL_PublicKeyHex(), std::string());
  EXPECT_EQ(Generate(), "Halvex RSA public-key file not found, regenerating\nHalvex RSA public-key generated\n");
  EXPECT_EQ(ModeOf(KeyFile()), 0600);
  const std::string hex = CL_PublicKeyHex();
  // A 2048-bit modulus is 2048 / 4 = 512 hex digits.
  EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{512}"))) << hex;
  EXPECT_EQ(ModulusOf(FileBytes(KeyFile())), hex);

  // Freeing the pair stands in for a restart: the same hex afterwards can only have come from the
  // file.
  CL_FreeRSAKey();
  EXPECT_EQ(Generate(), "Halvex RSA public-key found.\n");
  EXPECT_EQ(CL_PublicKeyHex(), hex);
}

TEST_F(ClientKey, DamagedOrEmptyFilesAreReplacedAndTheDamagedOneKept) {
  // The second row needs the explicit length because its contents begin with a zero byte. An empty
  // file counts as missing, so nothing is set aside for it.
  struct {
    std::string contents;
    const char *printed;
    bool keptAsBad;
  } cases[] = {
      {"(10:public-key(3:rsa(1:n1:\x05)))garbage",
       "Invalid RSA keypair in RSAKey, regenerating\nHalvex RSA public-key generated\n", true},
      {std::string("\0\1\2\3", 4), "Invalid RSA keypair in RSAKey, regenerating\nHalvex RSA public-key generated\n",
       true},
      {"", "Halvex RSA public-key file not found, regenerating\nHalvex RSA public-key generated\n", false},
  };
  Start();
  for (auto &c : cases) {
    // Removes what the previous row set aside, or the absence check in the last row would find it.
    unlink((KeyFile() + ".bad").c_str());
    WriteText(KeyFile(), c.contents);
    chmod(KeyFile().c_str(), 0644);
    EXPECT_EQ(Generate(), c.printed);
    EXPECT_EQ(ModeOf(KeyFile()), 0600) << "an older file's wider mode is not kept";
    EXPECT_EQ(ModulusOf(FileBytes(KeyFile())), CL_PublicKeyHex());
    if (c.keptAsBad) {
      EXPECT_EQ(FileBytes(KeyFile() + ".bad"), c.contents);
      EXPECT_EQ(ModeOf(KeyFile() + ".bad"), 0600);
    } else {
      EXPECT_EQ(ModeOf(KeyFile() + ".bad"), -1);
    }
  }
}

TEST_F(ClientKey, KeysInPacksOrTheBasePathAreNeverUsed) {
  // A valid pair made elsewhere, planted where the file system would find it.
  Start();
  Generate();
  const std::string planted = FileBytes(KeyFile());
  const std::string plantedHex = CL_PublicKeyHex();
  CL_FreeRSAKey();
  // The file system is shut down before the files are swapped, so that the next Start picks up the
  // new pack.
  FS_Shutdown(brtrue);
  unlink(KeyFile().c_str());
  Pack(home + "/main/zz-planted.pk3", {zipw::File("pubkey", planted)});
  WriteText(base + "/main/pubkey", planted);

  Start();
  // Without this check the test could pass merely because the planted key was never visible.
  ASSERT_GT(FS_FOpenFileRead("pubkey", nullptr, brfalse), 0) << "the fixture must be visible to the file system";
  EXPECT_EQ(Generate(), "Halvex RSA public-key file not found, regenerating\nHalvex RSA public-key generated\n");
  EXPECT_NE(CL_PublicKeyHex(), plantedHex);
  EXPECT_EQ(ModulusOf(FileBytes(KeyFile())), CL_PublicKeyHex());
}

TEST_F(ClientKey, AProfileKeepsItsOwnKey) {
  Start();
  // Set by force because cl_profile is read-only.
  Cvar_Set2("cl_profile", "alice", brtrue);
  Generate();
  const std::string profileFile = home + "/main/profiles/alice/pubkey";
  EXPECT_EQ(ModeOf(profileFile), 0600);
  EXPECT_EQ(ModulusOf(FileBytes(profileFile)), CL_PublicKeyHex());
  // The shared key file stays absent, so the profile's key was not written there as well.
  EXPECT_EQ(ModeOf(KeyFile()), -1);
}

TEST_F(ClientKey, AKeyFileThatCannotBeWrittenIsFatal) {
  Start();
  // The game folder is a plain file: nothing can be created below it.
  FS_Shutdown(brtrue);
  // The quotes keep a path with blanks in one piece for the shell.
  std::string cmd = "rm -rf '" + home + "/main'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  WriteText(home + "/main", "not a folder");
  Start();
  BR_EXPECT_FATAL(CL_GenerateRSAKey(),
                  "Halvex RSA public-key could not open pubkey for write, RSA support will be disabled");
}

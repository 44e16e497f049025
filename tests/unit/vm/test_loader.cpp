// test_loader.cpp: the module loader and call interface: refusing every
// malformed file, slots, the data segment's size, restarts, symbols, the
// console commands, pointer translation and range checks, native modules.
#include "vm_fixture.h"
#include "../../../tools/zipwriter.h"

#include <sys/wait.h>

using namespace vmtest;
using namespace brvm;

namespace {

class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    StartEngine();
    VM_Clear();
    Cvar_Set("sv_pure", "0");
    Cvar_Set("fs_game", "");
    vm_forceInterpreter = 1;  // the interpreter's refusals; the compiler's are in test_compiler.cpp
  }
  void TearDown() override { vm_forceInterpreter = 0; }
};

Assembler Returns(int32_t value) {
  Assembler as;
  as.word(0);
  as.proc("vmMain", kFrame);
  as.op(CONST, value);
  as.ret(kFrame);
  return as;
}

// ---- malformed files: each refused with its message, or (for the opcodes
// the interpreter skips) run as if the byte were not there.

struct MalformCase {
  Malform kind;
  bool fatal;
  const char *message; // null: loads and runs
};

const MalformCase kMalformed[] = {
    {Malform::BadMagic, true, "vm/cgame.brvm does not have a recognisable magic number in its header"},
    {Malform::CodeLengthZero, true, "vm/cgame.brvm has bad header"},
    {Malform::NegativeLength, true, "vm/cgame.brvm has bad header"},
    {Malform::SectionPastEnd, true, "vm/cgame.brvm has bad header"},
    {Malform::ShortHeader, true, "vm/cgame.brvm has bad header"},
    {Malform::CountOverCode, true, "vm/cgame.brvm has bad header"},
    {Malform::TruncatedOperand, false, "VM_PrepareInterpreter: pc > header->codeLength"},
    {Malform::BranchToCount, false, "VM_PrepareInterpreter: Jump to invalid instruction number"},
    {Malform::JumpTableNegative, false, "vm/cgame.brvm has a jump target out of range: -1"},
    {Malform::JumpTableTooBig, false, "vm/cgame.brvm has a jump target out of range"},
    {Malform::BlockCopyNegative, false, "VM_PrepareInterpreter: negative block copy size"},
    {Malform::EnterHuge, false, "VM programStack out of range in OP_LEAVE"},
    {Malform::EnterNegative, false, "VM programStack out of range in OP_LEAVE"},
    {Malform::Opcode60, false, nullptr},
    {Malform::Opcode200, false, nullptr},
    {Malform::Ignore, false, nullptr},
};

class MalformedFile : public Loader, public ::testing::WithParamInterface<MalformCase> {};

TEST_P(MalformedFile, IsRefusedWithItsMessage) {
  const MalformCase &c = GetParam();
  Assembler as = Returns(42);
  as.malform = c.kind;
  if (c.fatal) {
    // Fatal errors end the process through the exit sequence (status 3).
    EXPECT_EXIT(
        {
          dup2(2, 1);
          Load(as);
        },
        ::testing::ExitedWithCode(3), c.message);
    return;
  }
  intptr_t result = 0;
  Outcome o = RunGuarded([&] {
    vm_t *vm = Load(as);
    result = vm ? VM_Call(vm, 0) : -1;
  });
  if (!c.message) {
    EXPECT_FALSE(o.dropped) << o.output;
    EXPECT_EQ(result, 42);
  } else {
    EXPECT_TRUE(o.dropped);
    EXPECT_TRUE(o.has(c.message)) << o.output;
  }
}

std::string MalformName(const ::testing::TestParamInfo<MalformCase> &info) {
  for (const auto &entry : MalformNames())
    if (entry.second == info.param.kind) {
      std::string name;
      for (char ch : entry.first) name += ch == '-' ? '_' : ch;
      return name;
    }
  return "unknown";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MalformedFile, ::testing::ValuesIn(kMalformed), MalformName);

TEST_F(Loader, HeaderChecksBoundEverySectionByTheFile) {
  std::vector<uint8_t> image = Returns(1).build();
  vmHeader_t h;
  ASSERT_EQ(VM_ValidateHeader(image.data(), (int)image.size(), &h), VMH_OK);
  EXPECT_EQ(h.vmMagic, (int32_t)VM_MAGIC_VER2);
  // Every truncation of a valid file is refused, none read past its end.
  for (size_t len = 0; len < image.size(); len++)
    EXPECT_NE(VM_ValidateHeader(image.data(), (int)len, &h), VMH_OK) << len;
  // An old-format header ignores a table the file may hold anyway.
  Assembler v1 = Returns(1);
  v1.ver2 = false;
  std::vector<uint8_t> old = v1.build();
  ASSERT_EQ(VM_ValidateHeader(old.data(), (int)old.size(), &h), VMH_OK);
  EXPECT_EQ(h.jtrgLength, 0);
  // A jump table length that is not a multiple of 4 loses its remainder.
  Assembler t = Returns(1);
  t.jumpTarget("vmMain");
  std::vector<uint8_t> img = t.build();
  int32_t ten = 10;
  memcpy(&img[32], &ten, 4);
  img.resize(img.size() + 6);  // the table now holds 10 bytes: two entries
  WriteModule("cgame", img);
  vm_t *vm = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->numJumpTableTargets, 2);
}

TEST_F(Loader, EveryTruncationOfEitherFormatIsRefused) {
  for (bool ver2 : {false, true}) {
    Assembler as = Returns(1);
    as.ver2 = ver2;
    as.word(5);
    as.string("text");
    std::vector<uint8_t> image = as.build();
    vmHeader_t h;
    ASSERT_EQ(VM_ValidateHeader(image.data(), (int)image.size(), &h), VMH_OK);
    EXPECT_EQ(h.codeOffset, ver2 ? 36 : 32);
    // Sections are checked against the file, so every shorter copy fails;
    // an exactly sized heap copy lets the sanitizer see any read past it.
    for (size_t len = 0; len < image.size(); len++) {
      std::vector<uint8_t> cut(image.begin(), image.begin() + (long)len);
      EXPECT_NE(VM_ValidateHeader(cut.data(), (int)len, &h), VMH_OK) << (ver2 ? "v2 " : "v1 ") << len;
      EXPECT_EQ(VM_ValidateHeader(cut.data(), (int)len, &h), len < 4 ? VMH_BAD_MAGIC : VMH_BAD_HEADER) << len;
    }
  }
}

TEST_F(Loader, DataSegmentIsThePowerOfTwoAboveDataLitAndBss) {
  Assembler as;
  as.stackBytes = 0;
  as.word(0x01020304);
  as.string("hi");
  as.bss(5000 - 4 - 3);
  as.proc("vmMain", kFrame);
  as.op(CONST, 4);  // the string right after the data word
  as.op(LOAD1);
  as.ret(kFrame);
  vm_t *vm = Load(as);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->dataMask, 8191);
  EXPECT_EQ(vm->programStack, 8192);
  EXPECT_EQ(vm->stackBottom, -57344);
  EXPECT_EQ(VM_Call(vm, 0), 'h');
  // The guard after the segment: byte 0 stays 0, the others are 1..255.
  EXPECT_EQ(vm->dataBase[8192], 0);
  for (int k = 1; k < 16; k++) {
    EXPECT_NE(vm->sanity[k], 0);
    EXPECT_EQ(vm->dataBase[8192 + k], vm->sanity[k]);
  }
  // Pointer translation masks into the segment; 0 is no pointer.
  currentVM = vm;
  EXPECT_EQ(VM_ArgPtr(0), nullptr);
  EXPECT_EQ(VM_ArgPtr(vm->dataMask + 5), vm->dataBase + 4);
  EXPECT_EQ(VM_ExplicitArgPtr(vm, 12), vm->dataBase + 12);
  currentVM = nullptr;
  EXPECT_EQ(VM_ArgPtr(12), nullptr);
  EXPECT_EQ(VM_ExplicitArgPtr(vm, 12), nullptr);
}

TEST_F(Loader, CheckBlockRefusesRangesThatLeaveTheSegment) {
  vm_t *vm = Load(Returns(0));
  ASSERT_NE(vm, nullptr);
  const uint32_t mask = (uint32_t)vm->dataMask;
  const struct {
    intptr_t buf;
    size_t n;
    bool ok;
  } cases[] = {
      {0, 0, true},
      {(intptr_t)(mask - 10), 10, true},      // ends exactly at dataMask
      {(intptr_t)(mask - 10), 11, false},     // one byte further
      {100, (size_t)-50, false},              // a negative count
      {0x100, 0xFFFFFF00u, false},            // a count that wraps the address
      {(intptr_t)(mask + 1), 0, false},       // starts outside
      {-4, 8, false},
  };
  currentVM = vm;
  for (const auto &c : cases) {
    Outcome o = RunGuarded([&] { VM_CheckBlock(c.buf, c.n, "TEST"); });
    EXPECT_EQ(o.dropped, !c.ok) << c.buf << " " << c.n;
    if (!c.ok) {
      EXPECT_TRUE(o.has("TEST out of range! [")) << o.output;
    }
    currentVM = vm;
  }
  currentVM = nullptr;
}

TEST_F(Loader, SlotsAreSharedByNameAndLimitedToThree) {
  WriteModule("cgame", Returns(1).build());
  WriteModule("ui", Returns(2).build());
  WriteModule("bragame", Returns(3).build());
  vm_t *a = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
  ASSERT_NE(a, nullptr);
  // Another letter case finds the same slot without reading any file.
  WriteModule("cgame", Returns(99).build());
  EXPECT_EQ(VM_Create("CGame", OwnerSyscalls, VMI_COMPILED), a);
  EXPECT_EQ(VM_Call(a, 0), 1);
  vm_t *b = VM_Create("ui", OwnerSyscalls, VMI_COMPILED);
  vm_t *c = VM_Create("bragame", OwnerSyscalls, VMI_COMPILED);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(VM_Call(c, 0), 3);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        VM_Create("other", OwnerSyscalls, VMI_COMPILED);
      },
      ::testing::ExitedWithCode(3), "VM_Create: no free vm_t");
  // Freeing one makes room; a missing file answers null after "Failed.".
  VM_Free(b);
  Outcome o = RunGuarded([&] { EXPECT_EQ(VM_Create("missing", OwnerSyscalls, VMI_COMPILED), nullptr); });
  EXPECT_TRUE(o.has("Failed.\n"));
  WriteModule("other", Returns(4).build());
  vm_t *d = VM_Create("other", OwnerSyscalls, VMI_COMPILED);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(VM_Call(d, 0), 4);

  // "vminfo" lists the slots in order and stops at the first free one.
  VM_Free(a);
  o = RunGuarded([] { Cmd_ExecuteString("vminfo"); });
  EXPECT_EQ(o.output, "Registered virtual machines:\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        VM_Call(a, 0);
      },
      ::testing::ExitedWithCode(3), "VM_Call with NULL vm");
}

TEST_F(Loader, VminfoDescribesBytecodeModules) {
  vm_t *vm = Load(Returns(0));
  ASSERT_NE(vm, nullptr);
  Outcome o = RunGuarded([] { Cmd_ExecuteString("vminfo"); });
  char expected[512];
  snprintf(expected, sizeof(expected),
           "Registered virtual machines:\ncgame : interpreted\n    code length : %7i\n    table length: %7i\n"
           "    data length : %7i\n",
           vm->codeLength, vm->instructionCount * 4, vm->dataMask + 1);
  EXPECT_EQ(o.output, expected);
}

TEST_F(Loader, RestartReloadsDataInPlaceAndRefusesAnotherSize) {
  // Command 0 answers the data word and then overwrites it.
  Assembler as;
  as.word(5);
  as.proc("vmMain", kFrame);
  as.op(CONST, 0).op(LOAD4);
  as.op(CONST, 0).op(CONST, 77).op(STORE4);
  as.ret(kFrame);
  vm_t *vm = Load(as);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 0), 5);
  EXPECT_EQ(VM_Call(vm, 0), 77);
  Outcome o = RunGuarded([&] { EXPECT_EQ(VM_Restart(vm), vm); });
  EXPECT_TRUE(o.has("VM_Restart()\n"));
  EXPECT_EQ(VM_Call(vm, 0), 5);

  as.stackBytes = 4 * kDefaultStack;
  WriteModule("cgame", as.build());
  o = RunGuarded([&] { VM_Restart(vm); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("VM_Restart failed")) << o.output;
  EXPECT_EQ(vm->name[0], 0) << "the slot is released";
}

TEST_F(Loader, SymbolsComeFromTheMapWhenDeveloperIsSet) {
  Assembler as = Returns(0);
  for (int i = 0; i < 30; i++) as.op(UNDEF);
  as.proc("helper", 8);
  as.ret(8);
  WriteText(BasePath() + "/main/vm/cgame.map", "1 0 skipped_data\n0 0 vmMain\n// a comment\n0 1a main\n0 2x1 odd\n0 5");
  Cvar_Set("developer", "1");
  vm_t *vm = nullptr;
  Outcome o = RunGuarded([&] { vm = Load(as); });
  Cvar_Set("developer", "0");
  ASSERT_NE(vm, nullptr) << o.output;
  EXPECT_TRUE(o.has("WARNING: incomplete line at end of file\n")) << o.output;
  EXPECT_TRUE(o.has("3 symbols parsed from vm/cgame.map\n")) << o.output;
  ASSERT_EQ(vm->numSymbols, 3);
  vmSymbol_t *s = vm->symbols;
  EXPECT_STREQ(s->symName, "vmMain");
  EXPECT_EQ(s->symValue, vm->instructionPointers[0]);
  s = s->next;
  EXPECT_STREQ(s->symName, "main");
  EXPECT_EQ(s->symValue, vm->instructionPointers[26]);
  EXPECT_EQ(s->next->symValue, vm->instructionPointers[0x21]);  // "2x1": the x is skipped

  // Nothing counts calls yet, so every share is 0% of a zero total.
  VM_Call(vm, 0);
  o = RunGuarded([] { Cmd_ExecuteString("vmprofile"); });
  EXPECT_EQ(o.output, " 0%         0 vmMain\n 0%         0 main\n 0%         0 odd\n            0 total\n");
}

TEST_F(Loader, DebugLevelIsStored) {
  VM_Debug(3);
  EXPECT_EQ(VM_DebugLevel(), 3);
  VM_Debug(0);
  EXPECT_EQ(VM_DebugLevel(), 0);
}

TEST_F(Loader, TheCommandLineAssemblerWritesLoadableModulesAndMaps) {
  const std::string src = BasePath() + "/prog.s";
  WriteText(src,
            "# answers arg0 + the data word\n"
            ".data base 40\n"
            ".string greeting \"hi there\"\n"
            ".proc vmMain 64\n"
            "  LOCAL 76\n  LOAD4\n  CONST &base\n  LOAD4\n  ADD\n"
            "  LEAVE 64\n");
  const std::string tool = std::string(BR_TEST_BINARY_DIR) + "/tools/brvmasm/brvmasm";
  const std::string out = BasePath() + "/main/vm/cgame.brvm", map = BasePath() + "/main/vm/cgame.map";
  ASSERT_EQ(system((tool + " " + src + " -o " + out + " --map " + map).c_str()), 0);
  vm_t *vm = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 0, 2), 42);
  std::ifstream in(map);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "0 0 vmMain");
  VM_Free(vm);
  ASSERT_EQ(system((tool + " " + src + " -o " + out + " --malform bad-magic").c_str()), 0);
  std::vector<uint8_t> image(64);
  std::ifstream bin(out, std::ios::binary);
  bin.read((char *)image.data(), 64);
  vmHeader_t h;
  EXPECT_EQ(VM_ValidateHeader(image.data(), (int)bin.gcount(), &h), VMH_BAD_MAGIC);
}

// ---- native modules

enum { CMD_INIT, CMD_ARITH, CMD_FIB, CMD_PRINT, CMD_OWNER, CMD_SQRT, CMD_LASTARG, CMD_MEMSET, CMD_COUNT };

// The native test module's program in bytecode.
Assembler NativeTwin() {
  Assembler as;
  int32_t table = as.wordLabel("c0");
  for (int i = 1; i < CMD_COUNT; i++) as.wordLabel("c" + std::to_string(i));
  const int32_t text = as.string("value ");
  const int f = 96;  // 8 + 3 outgoing arguments + 16 bytes of buffer at 80
  as.proc("vmMain", f);
  as.loadCommand(f);
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
  as.label("c0");
  as.versionCheck();
  as.op(CONST, 0);
  as.ret(f);
  as.label("c1");  // a0 + a1 * a2 - a3 / a4
  as.loadEntryArg(f, 0);
  as.loadEntryArg(f, 1);
  as.loadEntryArg(f, 2);
  as.op(MULI).op(ADD);
  as.loadEntryArg(f, 3);
  as.loadEntryArg(f, 4);
  as.op(DIVI).op(SUB);
  as.ret(f);
  as.label("c2");
  as.loadEntryArg(f, 0);
  as.arg(0);
  as.call("fib");
  as.ret(f);
  as.label("c3");
  as.op(CONST, text).arg(0);
  as.loadEntryArg(f, 0);
  as.arg(1);
  as.syscall(TRAP_TESTPRINTINT);
  as.op(POP);
  as.loadEntryArg(f, 0);
  as.op(CONST, 2).op(MULI);
  as.ret(f);
  as.label("c4");
  as.loadEntryArg(f, 0);
  as.arg(0);
  as.loadEntryArg(f, 1);
  as.arg(1);
  as.syscall(256);
  as.op(CONST, 1).op(ADD);
  as.ret(f);
  as.label("c5");
  as.loadEntryArg(f, 0);
  as.arg(0);
  as.syscall(TRAP_SQRT);
  as.ret(f);
  as.label("c6");
  as.loadEntryArg(f, 8);
  as.ret(f);
  as.label("c7");  // memset a zeroed local buffer, answer the sum of its four words
  as.op(LOCAL, 80).arg(0);
  as.op(CONST, 0).arg(1);
  as.op(CONST, 16).arg(2);
  as.syscall(TRAP_MEMSET);
  as.op(POP);
  as.op(LOCAL, 80).arg(0);
  as.loadEntryArg(f, 1);
  as.arg(1);
  as.loadEntryArg(f, 2);
  as.arg(2);
  as.syscall(TRAP_MEMSET);
  as.op(POP);
  for (int w = 0; w < 4; w++) {
    as.op(LOCAL, 80 + 4 * w).op(LOAD4);
    if (w) as.op(ADD);
  }
  as.ret(f);
  AddFibProcedure(as);
  return as;
}

void InstallNative(const char *variant, const char *module) {
  std::string from = std::string(BR_TEST_BINARY_DIR) + "/testmodules/" + variant + ".so";
  std::string to = BasePath() + "/main/" + module + ".mp.i386.so";
  ASSERT_EQ(system(("cp " + from + " " + to).c_str()), 0) << from;
}

void RemoveNative(const char *module) { unlink((BasePath() + "/main/" + module + ".mp.i386.so").c_str()); }

// A module read from a pack member whose CRC does not match loads, but its
// system calls after the version check end it; the same bytes intact run.
TEST_F(Loader, ModuleFromADamagedPackMemberDropsAtItsSystemCalls) {
  Assembler as;
  as.word(0);
  as.proc("vmMain", kFrame);
  as.versionCheck();
  // Each call draws a guard index; only a zero index skips the check.
  for (int i = 0; i < 64; i++) as.op(CONST, 1).arg(0).op(CONST, 2).arg(1), as.syscall(256), as.op(POP);
  as.op(CONST, 7);
  as.ret(kFrame);
  const std::vector<uint8_t> image = as.build();
  const std::string bytes(image.begin(), image.end());
  for (bool damaged : {false, true}) {
    VM_Clear();
    zipw::Member m = zipw::File("vm/cgame.brvm", bytes);
    if (damaged) m.fakeCrc = true, m.crc = 0x1234u;
    ASSERT_TRUE(zipw::WritePack(BasePath() + "/main/zz-modules.pk3", {m}));
    FS_Restart(0);
    vm_t *vm = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->clean, damaged ? brfalse : brtrue);
    intptr_t result = 0;
    Outcome o = RunGuarded([&] { result = VM_Call(vm, 0); });
    EXPECT_EQ(o.dropped, damaged) << o.output;
    if (damaged) EXPECT_TRUE(o.has("And it's a good night from vm.")) << o.output;
    else EXPECT_EQ(result, 7);
  }
  unlink((BasePath() + "/main/zz-modules.pk3").c_str());
}

// Where the module file comes from decides `clean`; a restart reads the
// file again and decides anew.
TEST_F(Loader, CleanFollowsTheFileAtCreationAndAtEveryRestart) {
  Assembler as;
  as.word(0);
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.op(CONST, 7);
  as.ret(kFrame);
  const std::vector<uint8_t> image = as.build();
  const std::string bytes(image.begin(), image.end());
  const std::string pack = BasePath() + "/main/zz-modules.pk3", folder = BasePath() + "/main/zz-modules.pk3dir";
  enum Source { LOOSE, PACK, DAMAGED_PACK, PACK_FOLDER };
  auto place = [&](Source s) {
    unlink((BasePath() + "/main/vm/cgame.brvm").c_str());
    unlink(pack.c_str());
    unlink((folder + "/vm/cgame.brvm").c_str());
    if (s == LOOSE) WriteModule("cgame", image);
    if (s == PACK || s == DAMAGED_PACK) {
      zipw::Member m = zipw::File("vm/cgame.brvm", bytes);
      if (s == DAMAGED_PACK) m.fakeCrc = true, m.crc = 0x1234u;
      ASSERT_TRUE(zipw::WritePack(pack, {m}));
    }
    if (s == PACK_FOLDER) {
      mkdir(folder.c_str(), 0755);
      mkdir((folder + "/vm").c_str(), 0755);
      WriteBytes(folder + "/vm/cgame.brvm", image.data(), image.size());
    }
    FS_Restart(0);
  };
  const struct {
    Source source;
    bool clean;
  } sources[] = {{LOOSE, true}, {PACK, true}, {DAMAGED_PACK, false}, {PACK_FOLDER, true}};
  for (const auto &first : sources) {
    for (const auto &then : sources) {
      VM_Clear();
      place(first.source);
      vm_t *vm = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
      ASSERT_NE(vm, nullptr) << first.source;
      EXPECT_EQ(vm->clean, first.clean ? brtrue : brfalse) << first.source;
      place(then.source);
      Outcome o = RunGuarded([&] { EXPECT_EQ(VM_Restart(vm), vm); });
      ASSERT_FALSE(o.dropped) << o.output;
      EXPECT_EQ(vm->clean, then.clean ? brtrue : brfalse) << first.source << " then " << then.source;
    }
  }
  place(LOOSE);
  rmdir((folder + "/vm").c_str());
  rmdir(folder.c_str());
  unlink((BasePath() + "/main/vm/cgame.brvm").c_str());
  FS_Restart(0);
}

TEST_F(Loader, RestartRefusesAnotherJumpTableSize) {
  auto withTargets = [](int n) {
    Assembler as = Returns(1);
    for (int i = 0; i < n; i++) {
      as.label("t" + std::to_string(i));
      as.jumpTarget("t" + std::to_string(i));
      as.op(CONST, i);
      as.ret(kFrame);
    }
    return as;
  };
  vm_t *vm = Load(withTargets(2));
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->numJumpTableTargets, 2);
  WriteModule("cgame", withTargets(2).build());
  Outcome o = RunGuarded([&] { EXPECT_EQ(VM_Restart(vm), vm); });
  EXPECT_FALSE(o.dropped) << o.output;
  WriteModule("cgame", withTargets(3).build());
  o = RunGuarded([&] { VM_Restart(vm); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("VM_Restart failed")) << o.output;
  EXPECT_EQ(vm->name[0], 0) << "the slot is released";
}

TEST_F(Loader, NativeAndBytecodeModulesGiveTheSameResults) {
  InstallNative("good", "cgame");
  WriteModule("ui", NativeTwin().build());
  vm_t *native = VM_Create("cgame", OwnerSyscalls, VMI_NATIVE);
  RemoveNative("cgame");
  vm_t *bytecode = VM_Create("ui", OwnerSyscalls, VMI_NATIVE);  // no library: falls back to the file
  ASSERT_NE(native, nullptr);
  ASSERT_NE(bytecode, nullptr);
  EXPECT_NE(native->entryPoint, nullptr);
  EXPECT_EQ(bytecode->entryPoint, nullptr);
  EXPECT_EQ(native->dataMask, 0);

  const struct {
    int cmd;
    int a[9];
  } calls[] = {
      {CMD_INIT, {}},
      {CMD_ARITH, {5, 6, 7, -9, 2}},
      {CMD_FIB, {15}},
      {CMD_PRINT, {21}},
      {CMD_OWNER, {3, 4}},
      {CMD_SQRT, {F2Bits(9.0f)}},
      {CMD_LASTARG, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {CMD_MEMSET, {0, 0x11, 6}},
  };
  for (vm_t *vm : {native, bytecode}) {
    std::vector<intptr_t> results;
    for (const auto &c : calls)
      results.push_back(VM_Call(vm, c.cmd, c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5], c.a[6], c.a[7], c.a[8]));
    // 5 + 6 * 7 - (-9 / 2); fib(15); 21 * 2; 3 * 1000 + 4 + 1; sqrt(9); a8; words of 11 11 11 11 11 11 00 ...
    EXPECT_EQ(results, (std::vector<intptr_t>{0, 51, 610, 42, 3005, F2Bits(3.0f), 9, 0x11112222})) << vm->name;
  }
  VM_Free(native);
}

TEST_F(Loader, NativeModulesAreTriedOnlyWhenAllowed) {
  InstallNative("good", "cgame");
  // A pure server, or a request for bytecode, never loads a library.
  WriteModule("cgame", Returns(7).build());
  Cvar_Set("sv_pure", "1");
  vm_t *vm = VM_Create("cgame", OwnerSyscalls, VMI_NATIVE);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->dllHandle, nullptr);
  VM_Free(vm);
  Cvar_Set("sv_pure", "0");
  vm = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
  EXPECT_EQ(vm->dllHandle, nullptr);
  VM_Free(vm);
  // A game folder that climbs out of its root is refused before any path is built.
  Cvar_Set("fs_game", "../main");
  Outcome o = RunGuarded([&] { vm = VM_Create("cgame", OwnerSyscalls, VMI_NATIVE); });
  Cvar_Set("fs_game", "");
  EXPECT_TRUE(o.has("refusing the game folder")) << o.output;
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->dllHandle, nullptr);
  VM_Free(vm);
  // Libraries without one of the two entry points are not used.
  for (const char *variant : {"nodllentry", "novmmain"}) {
    InstallNative(variant, "cgame");
    o = RunGuarded([&] { vm = VM_Create("cgame", OwnerSyscalls, VMI_NATIVE); });
    EXPECT_TRUE(o.has("failed to find")) << variant << o.output;
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->dllHandle, nullptr) << variant;
    VM_Free(vm);
  }
  // A native restart reloads the library into a free slot.
  InstallNative("good", "cgame");
  vm = VM_Create("cgame", OwnerSyscalls, VMI_NATIVE);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, CMD_INIT), 0);
  vm = VM_Restart(vm);
  ASSERT_NE(vm, nullptr);
  ASSERT_NE(vm->dllHandle, nullptr);
  EXPECT_FALSE(vm->versionChecked);
  EXPECT_EQ(VM_Call(vm, CMD_INIT), 0);
  EXPECT_EQ(VM_Call(vm, CMD_FIB, 10), 55);
  VM_Free(vm);
  // The native path checks the version handshake too.
  InstallNative("noversion", "cgame");
  vm = VM_Create("cgame", OwnerSyscalls, VMI_NATIVE);
  ASSERT_NE(vm, nullptr);
  ASSERT_NE(vm->dllHandle, nullptr);
  EXPECT_EQ(VM_Call(vm, CMD_INIT), 0);
  o = RunGuarded([&] { VM_Call(vm, CMD_PRINT, 1); });
  EXPECT_TRUE(o.has("VM code must invoke a version check")) << o.output;
  RemoveNative("cgame");
  VM_Free(vm);
}

} // namespace

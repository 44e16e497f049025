// brvmasm.h: a test-only assembler for the engine's bytecode module format,
// as a C++ builder (header only, so tests and fuzz targets can build modules
// in memory) plus the writer of symbol maps. It also writes each kind of
// malformed file on request, for the loader's refusal tests. Owns only the
// program being built. Never used by the engine itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace brvm {

// The instruction set (byte values of the file format).
enum Op : int {
  UNDEF, IGNORE, BREAK, ENTER, LEAVE, CALL, PUSH, POP, CONST, LOCAL, JUMP, EQ, NE, LTI, LEI, GTI, GEI, LTU, LEU,
  GTU, GEU, EQF, NEF, LTF, LEF, GTF, GEF, LOAD1, LOAD2, LOAD4, STORE1, STORE2, STORE4, ARG, BLOCK_COPY, SEX8,
  SEX16, NEGI, ADD, SUB, DIVI, DIVU, MODI, MODU, MULI, MULU, BAND, BOR, BXOR, BCOM, LSH, RSHI, RSHU, NEGF, ADDF,
  SUBF, DIVF, MULF, CVIF, CVFI
};

inline const char *const kOpNames[] = {
    "UNDEF", "IGNORE", "BREAK", "ENTER", "LEAVE", "CALL", "PUSH", "POP", "CONST", "LOCAL", "JUMP", "EQ",
    "NE", "LTI", "LEI", "GTI", "GEI", "LTU", "LEU", "GTU", "GEU", "EQF", "NEF", "LTF", "LEF", "GTF",
    "GEF", "LOAD1", "LOAD2", "LOAD4", "STORE1", "STORE2", "STORE4", "ARG", "BLOCK_COPY", "SEX8", "SEX16", "NEGI",
    "ADD", "SUB", "DIVI", "DIVU", "MODI", "MODU", "MULI", "MULU", "BAND", "BOR", "BXOR", "BCOM", "LSH", "RSHI",
    "RSHU", "NEGF", "ADDF", "SUBF", "DIVF", "MULF", "CVIF", "CVFI"};

constexpr uint32_t kMagic = 0x12721444;
constexpr uint32_t kMagicVer2 = 0x12721445;
constexpr int kDefaultStack = 0x10000; // bss reserved for the stack, so it never reaches data

// Operand bytes after an opcode byte.
inline int OperandSize(int op) {
  if (op == ARG) return 1;
  if (op == ENTER || op == LEAVE || op == CONST || op == LOCAL || op == BLOCK_COPY) return 4;
  if (op >= EQ && op <= GEF) return 4;
  return 0;
}

inline bool IsBranch(int op) { return op >= EQ && op <= GEF; }

// Each kind of malformed file the loader must refuse.
enum class Malform {
  None,
  BadMagic,          // magic word neither format's
  CodeLengthZero,    // codeLength 0
  NegativeLength,    // bssLength -1
  SectionPastEnd,    // data section reaches beyond the file
  ShortHeader,       // file shorter than its header
  CountOverCode,     // instructionCount above codeLength
  TruncatedOperand,  // the last instruction's operand cut short
  Opcode60,          // an opcode byte just above the set (skipped by the interpreter)
  Opcode200,         // an opcode byte far above the set (skipped by the interpreter)
  Ignore,            // OP_IGNORE (skipped by the interpreter, refused by the compiler)
  BranchToCount,     // a branch whose target equals instructionCount
  JumpTableNegative, // jump-target table entry -1
  JumpTableTooBig,   // jump-target table entry = instructionCount
  EnterHuge,         // vmMain's frame of 0x7fffffff bytes
  EnterNegative,     // vmMain's frame of -64 bytes
  BlockCopyNegative, // OP_BLOCK_COPY with a negative count
};

inline const std::map<std::string, Malform> &MalformNames() {
  static const std::map<std::string, Malform> names = {
      {"bad-magic", Malform::BadMagic},
      {"code-length-zero", Malform::CodeLengthZero},
      {"negative-length", Malform::NegativeLength},
      {"section-past-end", Malform::SectionPastEnd},
      {"short-header", Malform::ShortHeader},
      {"count-over-code", Malform::CountOverCode},
      {"truncated-operand", Malform::TruncatedOperand},
      {"opcode-60", Malform::Opcode60},
      {"opcode-200", Malform::Opcode200},
      {"ignore", Malform::Ignore},
      {"branch-to-count", Malform::BranchToCount},
      {"jump-table-negative", Malform::JumpTableNegative},
      {"jump-table-too-big", Malform::JumpTableTooBig},
      {"enter-huge", Malform::EnterHuge},
      {"enter-negative", Malform::EnterNegative},
      {"block-copy-negative", Malform::BlockCopyNegative},
  };
  return names;
}

class Assembler {
public:
  bool ver2 = true;           // write VM_MAGIC_VER2 with a jump-target table
  int stackBytes = kDefaultStack;
  Malform malform = Malform::None;

  // ---- instructions
  Assembler &op(int opcode) { return emit(opcode, 0, ""); }
  Assembler &op(int opcode, int32_t operand) { return emit(opcode, operand, ""); }
  // An instruction whose operand is the instruction number of `label`.
  Assembler &opLabel(int opcode, const std::string &label) { return emit(opcode, 0, label); }
  void label(const std::string &name) {
    if (labels_.count(name)) throw std::runtime_error("label defined twice: " + name);
    labels_[name] = (int)code_.size();
  }
  void jumpTarget(const std::string &name) { explicitTargets_.insert(name); }
  int count() const { return (int)code_.size(); }

  // ---- the calling convention
  // A procedure of frame size n (n >= 8 + 4 * outgoing args + locals).
  void proc(const std::string &name, int frame) {
    label(name);
    symbols_.push_back(name);
    op(ENTER, frame);
  }
  void ret(int frame) { op(LEAVE, frame); }
  void call(const std::string &name) {
    opLabel(CONST, name);
    op(CALL);
  }
  void syscall(int number) {
    op(CONST, -(number + 1));
    op(CALL);
  }
  Assembler &arg(int k) { return op(ARG, 8 + 4 * k); }
  // Pushes argument k of the current procedure of frame size n.
  void loadArg(int frame, int k) {
    op(LOCAL, frame + 8 + 4 * k);
    op(LOAD4);
  }
  // In vmMain: the command, then its arguments j = 0..8.
  void loadCommand(int frame) { loadArg(frame, 0); }
  void loadEntryArg(int frame, int j) { loadArg(frame, 1 + j); }
  // The handshake every module makes first: TRAP_VERSION(2, 0).
  void versionCheck(int major = 2, int minor = 0) {
    op(CONST, major);
    arg(0);
    op(CONST, minor);
    arg(1);
    syscall(255);
    op(POP);
  }

  // ---- the data segment: data words first, then strings, then bss
  int32_t word(int32_t value) {
    if (!lit_.empty() || bssUsed_) throw std::runtime_error("data words must come before strings and bss");
    int32_t at = (int32_t)data_.size();
    for (int i = 0; i < 4; i++) data_.push_back((uint8_t)((uint32_t)value >> (8 * i)));
    return at;
  }
  // A data word holding the instruction number of `label` (switch tables).
  int32_t wordLabel(const std::string &label) {
    int32_t at = word(0);
    dataFixups_.push_back({at, label});
    return at;
  }
  int32_t string(const std::string &text) {
    if (bssUsed_) throw std::runtime_error("strings must come before bss");
    int32_t at = (int32_t)(data_.size() + lit_.size());
    lit_.insert(lit_.end(), text.begin(), text.end());
    lit_.push_back(0);
    return at;
  }
  int32_t bss(int32_t bytes) {
    int32_t at = (int32_t)(data_.size() + lit_.size()) + bssUsed_;
    bssUsed_ += (bytes + 3) & ~3;
    return at;
  }

  // ---- output
  std::vector<uint8_t> build() const {
    std::vector<Ins> code = code_;
    std::vector<std::string> extraTargets;
    switch (malform) {
    case Malform::Opcode60: code.insert(code.begin(), Ins{60, 0, ""}); break;
    case Malform::Opcode200: code.insert(code.begin(), Ins{200, 0, ""}); break;
    case Malform::Ignore: code.insert(code.begin(), Ins{IGNORE, 0, ""}); break;
    default: break;
    }
    int shift = (int)code.size() - (int)code_.size();
    auto resolve = [&](const std::string &name) -> int32_t {
      auto it = labels_.find(name);
      if (it == labels_.end()) throw std::runtime_error("undefined label: " + name);
      return it->second + shift;
    };

    std::vector<uint8_t> codeBytes;
    for (const Ins &in : code) {
      codeBytes.push_back((uint8_t)in.op);
      int32_t operand = in.label.empty() ? in.operand : resolve(in.label);
      int size = OperandSize(in.op);
      for (int i = 0; i < size; i++) codeBytes.push_back((uint8_t)((uint32_t)operand >> (8 * i)));
    }
    int32_t instructionCount = (int32_t)code.size();
    if (malform == Malform::BranchToCount) {
      codeBytes.push_back(EQ);
      instructionCount++;
      Put(codeBytes, instructionCount);
    }
    if (malform == Malform::BlockCopyNegative) {
      codeBytes.push_back(BLOCK_COPY);
      Put(codeBytes, -4);
      instructionCount++;
    }
    if (malform == Malform::TruncatedOperand) {
      codeBytes.push_back(CONST);
      codeBytes.push_back(1);
      codeBytes.push_back(0); // two of its four operand bytes
      instructionCount++;
    }
    if ((malform == Malform::EnterHuge || malform == Malform::EnterNegative) && !codeBytes.empty() &&
        codeBytes[0] == ENTER) {
      int32_t frame = malform == Malform::EnterHuge ? 0x7fffffff : -64;
      for (int i = 0; i < 4; i++) codeBytes[1 + i] = (uint8_t)((uint32_t)frame >> (8 * i));
    }

    std::vector<uint8_t> data = data_;
    for (const auto &fix : dataFixups_) {
      int32_t v = resolve(fix.second);
      for (int i = 0; i < 4; i++) data[fix.first + i] = (uint8_t)((uint32_t)v >> (8 * i));
    }

    std::vector<int32_t> table;
    if (ver2) {
      std::set<int32_t> targets;
      for (const auto &name : explicitTargets_) targets.insert(resolve(name));
      for (const auto &fix : dataFixups_) targets.insert(resolve(fix.second));
      // A label pushed as a value (not as the target of the very next
      // CALL or JUMP) may be reached by a computed jump.
      for (size_t i = 0; i < code.size(); i++)
        if (code[i].op == CONST && !code[i].label.empty() &&
            !(i + 1 < code.size() && (code[i + 1].op == CALL || code[i + 1].op == JUMP)))
          targets.insert(resolve(code[i].label));
      table.assign(targets.begin(), targets.end());
      if (malform == Malform::JumpTableNegative) table.push_back(-1);
      if (malform == Malform::JumpTableTooBig) table.push_back(instructionCount);
    }

    int headerSize = ver2 ? 36 : 32;
    int32_t codeLength = (int32_t)codeBytes.size();
    if (malform == Malform::CodeLengthZero) codeLength = 0;
    int32_t dataLength = (int32_t)data.size(), litLength = (int32_t)lit_.size();
    int32_t bssLength = bssUsed_ + stackBytes;
    if (malform == Malform::NegativeLength) bssLength = -1;
    int32_t dataOffset = headerSize + (int32_t)codeBytes.size();
    if (malform == Malform::SectionPastEnd) dataOffset += 0x1000;
    if (malform == Malform::CountOverCode) instructionCount = codeLength + 1;

    std::vector<uint8_t> out;
    Put(out, (int32_t)(malform == Malform::BadMagic ? 0x12721446u : ver2 ? kMagicVer2 : kMagic));
    Put(out, instructionCount);
    Put(out, headerSize);
    Put(out, codeLength);
    Put(out, dataOffset);
    Put(out, dataLength);
    Put(out, litLength);
    Put(out, bssLength);
    if (ver2) Put(out, (int32_t)table.size() * 4);
    out.insert(out.end(), codeBytes.begin(), codeBytes.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), lit_.begin(), lit_.end());
    for (int32_t t : table) Put(out, t);
    if (malform == Malform::ShortHeader) out.resize(20);
    return out;
  }

  // The symbol map: one "0 <instruction in hex> <name>" line per procedure, ascending.
  std::string map() const {
    std::map<int, std::string> byValue;
    for (const auto &name : symbols_) byValue[labels_.at(name)] = name;
    std::string out;
    char line[256];
    for (const auto &entry : byValue) {
      snprintf(line, sizeof(line), "0 %x %s\n", entry.first, entry.second.c_str());
      out += line;
    }
    return out;
  }

  int32_t labelValue(const std::string &name) const { return labels_.at(name); }

private:
  struct Ins {
    int op;
    int32_t operand;
    std::string label;
  };
  std::vector<Ins> code_;
  std::map<std::string, int> labels_;
  std::set<std::string> explicitTargets_;
  std::vector<std::string> symbols_;
  std::vector<uint8_t> data_, lit_;
  std::vector<std::pair<int32_t, std::string>> dataFixups_;
  int32_t bssUsed_ = 0;

  Assembler &emit(int opcode, int32_t operand, const std::string &label) {
    code_.push_back(Ins{opcode, operand, label});
    return *this;
  }
  static void Put(std::vector<uint8_t> &v, int32_t w) {
    for (int i = 0; i < 4; i++) v.push_back((uint8_t)((uint32_t)w >> (8 * i)));
  }
};

// Adds procedure "fib": fib(n) by plain recursion, one argument. Tests and
// benchmarks use it as the standard call-heavy program.
inline void AddFibProcedure(Assembler &as) {
  const int f = 16;
  as.proc("fib", f);
  as.loadArg(f, 0);
  as.op(CONST, 2).opLabel(GEI, "fib.recurse");
  as.loadArg(f, 0);
  as.ret(f);
  as.label("fib.recurse");
  as.loadArg(f, 0);
  as.op(CONST, 1).op(SUB);
  as.arg(0);
  as.call("fib");
  as.loadArg(f, 0);
  as.op(CONST, 2).op(SUB);
  as.arg(0);
  as.call("fib");
  as.op(ADD);
  as.ret(f);
}

} // namespace brvm

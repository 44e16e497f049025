// brvmasm.cpp: the command-line face of the test assembler: reads a small
// assembly text and writes a bytecode module and, on request, its symbol
// map. Owns nothing beyond one run. A fixture tool: the engine never runs it.
//
//   brvmasm in.s -o vm/name.brvm [--map vm/name.map] [--v1] [--malform KIND]
//
// Text: one statement per line, '#' or ';' starts a comment.
//   NAME:                 a label (the next instruction's number)
//   OP [operand]          an instruction; the operand is a number, a label or &DATA
//   .proc NAME FRAME      label, map symbol and ENTER FRAME
//   .call NAME            CONST NAME; CALL
//   .syscall N            CONST -(N+1); CALL
//   .version              the TRAP_VERSION(2, 0) handshake
//   .data NAME v...       data words (numbers or labels); NAME is their address
//   .string NAME "text"   a literal string
//   .bss NAME SIZE        zeroed bytes
//   .jumptarget NAME      list NAME in the jump-target table
//   .v1                   write the header without a jump-target table
#include "brvmasm.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::map<std::string, int32_t> dataNames;

bool IsNumber(const std::string &s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  return i < s.size() && std::isdigit((unsigned char)s[i]);
}

int32_t Number(const std::string &s) { return (int32_t)std::stoll(s, nullptr, 0); }

int OpByName(const std::string &name) {
  for (int i = 0; i <= brvm::CVFI; i++)
    if (name == brvm::kOpNames[i]) return i;
  return -1;
}

void Statement(brvm::Assembler &as, const std::string &line, int lineNo) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word)) return;
  auto fail = [&](const std::string &why) {
    throw std::runtime_error("line " + std::to_string(lineNo) + ": " + why);
  };
  if (word.back() == ':') {
    as.label(word.substr(0, word.size() - 1));
    return;
  }
  std::string a, b;
  if (word == ".proc") {
    in >> a >> b;
    as.proc(a, Number(b));
  } else if (word == ".call") {
    in >> a;
    as.call(a);
  } else if (word == ".syscall") {
    in >> a;
    as.syscall(Number(a));
  } else if (word == ".version") {
    as.versionCheck();
  } else if (word == ".data") {
    in >> a;
    bool first = true;
    while (in >> b) {
      int32_t at = IsNumber(b) ? as.word(Number(b)) : as.wordLabel(b);
      if (first) dataNames[a] = at, first = false;
    }
    if (first) fail(".data needs a value");
  } else if (word == ".string") {
    in >> a;
    std::string rest;
    std::getline(in, rest);
    size_t open = rest.find('"'), close = rest.rfind('"');
    if (open == std::string::npos || close == open) fail(".string needs a quoted text");
    dataNames[a] = as.string(rest.substr(open + 1, close - open - 1));
  } else if (word == ".bss") {
    in >> a >> b;
    dataNames[a] = as.bss(Number(b));
  } else if (word == ".jumptarget") {
    in >> a;
    as.jumpTarget(a);
  } else if (word == ".v1") {
    as.ver2 = false;
  } else {
    std::string upper = word;
    for (auto &c : upper) c = (char)std::toupper((unsigned char)c);
    int op = OpByName(upper);
    if (op < 0) fail("unknown instruction " + word);
    if (!brvm::OperandSize(op)) {
      as.op(op);
      return;
    }
    if (!(in >> a)) fail(word + " needs an operand");
    if (a[0] == '&') {
      auto it = dataNames.find(a.substr(1));
      if (it == dataNames.end()) fail("unknown data name " + a);
      as.op(op, it->second);
    } else if (IsNumber(a)) {
      as.op(op, Number(a));
    } else {
      as.opLabel(op, a);
    }
  }
}

bool WriteFile(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)data, (std::streamsize)size);
  return (bool)out;
}

} // namespace

int main(int argc, char **argv) {
  std::string input, output, mapPath;
  brvm::Assembler as;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) output = argv[++i];
    else if (arg == "--map" && i + 1 < argc) mapPath = argv[++i];
    else if (arg == "--v1") as.ver2 = false;
    else if (arg == "--malform" && i + 1 < argc) {
      auto it = brvm::MalformNames().find(argv[++i]);
      if (it == brvm::MalformNames().end()) {
        std::cerr << "brvmasm: unknown malform kind " << argv[i] << "\n";
        return 2;
      }
      as.malform = it->second;
    } else if (input.empty()) input = arg;
    else {
      std::cerr << "brvmasm: unexpected argument " << arg << "\n";
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::cerr << "usage: brvmasm in.s -o out.brvm [--map out.map] [--v1] [--malform KIND]\n";
    return 2;
  }
  std::ifstream in(input);
  if (!in) {
    std::cerr << "brvmasm: cannot read " << input << "\n";
    return 1;
  }
  try {
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      lineNo++;
      size_t cut = line.find_first_of("#;");
      if (cut != std::string::npos && line.find('"') > cut) line.resize(cut);
      Statement(as, line, lineNo);
    }
    std::vector<uint8_t> image = as.build();
    if (!WriteFile(output, image.data(), image.size())) throw std::runtime_error("cannot write " + output);
    if (!mapPath.empty()) {
      std::string map = as.map();
      if (!WriteFile(mapPath, map.data(), map.size())) throw std::runtime_error("cannot write " + mapPath);
    }
  } catch (const std::exception &e) {
    std::cerr << "brvmasm: " << input << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

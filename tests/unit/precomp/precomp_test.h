// precomp_test.h: helpers of the script precompiler tests: reading every
// token of a text at either layer, with what was printed on the way, and a
// temporary game folder for scripts that include files.
#pragma once

#include "br_test.h"

#include <string>
#include <vector>

struct ReadResult {
  std::vector<std::string> tokens; // token texts in order
  std::vector<token_t> records;
  std::string printed;
  int reads = 0; // successful reads
};

// Every preprocessed token of text up to the first failed read.
inline ReadResult Preprocess(const std::string &text, const char *name = "test.txt") {
  ReadResult r;
  testing::internal::CaptureStdout();
  source_t *source = Parse_LoadSourceMemory(text.data(), (int)text.size(), name);
  if (source) {
    token_t token;
    for (int guard = 0; guard < 100000 && Parse_ReadToken(source, &token); guard++) {
      r.tokens.push_back(token.string);
      r.records.push_back(token);
      r.reads++;
    }
    Parse_FreeSource(source);
  }
  r.printed = testing::internal::GetCapturedStdout();
  return r;
}

// Every token of text at the lexer layer, up to the first failed read.
inline ReadResult Lex(const std::string &text) {
  ReadResult r;
  testing::internal::CaptureStdout();
  script_t *script = Parse_LoadScriptMemory(text.data(), (int)text.size(), "lex.txt");
  token_t token;
  for (int guard = 0; guard < 100000 && Parse_ReadScriptToken(script, &token); guard++) {
    r.tokens.push_back(token.string);
    r.records.push_back(token);
    r.reads++;
  }
  Parse_FreeScript(script);
  r.printed = testing::internal::GetCapturedStdout();
  return r;
}

inline std::string Joined(const std::vector<std::string> &tokens) {
  std::string out;
  for (const auto &t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

inline bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// text_test.h: helpers of the text-utility tests: catching a drop error and
// reading every token of a text.
#pragma once

#include "br_test.h"

#include <vector>

// Runs fn and answers what was printed when it raised a drop error, or
// nullopt-like "<none>" when it returned. Keep to four raises per test: the
// fifth error in quick succession is fatal by design.
template <typename F> std::string DropText(F &&fn) {
  testing::internal::CaptureStdout();
  volatile bool raised = false;
  if (setjmp(abortframe) == 0) fn();
  else raised = true;
  std::string out = testing::internal::GetCapturedStdout();
  return raised ? out : std::string("<none>");
}

// Every token of text by one rule set, up to the end of the text.
inline std::vector<std::string> AllTokens(const char *text, char *(*parse)(char **, brboolean)) {
  std::vector<std::string> out;
  std::string copy(text);
  char *p = copy.data();
  for (int guard = 0; guard < 10000; guard++) {
    const char *tok = parse(&p, brtrue);
    if (!p && !tok[0]) break;
    out.push_back(tok);
    if (!p) break;
  }
  return out;
}

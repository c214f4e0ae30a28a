#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/utf8.h"

namespace picvault {

// A page pattern compiled for UTF-8 text with any newline convention, with character tables
// of its own and, where the platform has it, the JIT.
//
// A pattern with no escapes, anchors or groups differs between the "any newline" and the "LF
// newline" conventions only in what '.' leaves out. On a text whose only line ends are LF
// (or CR LF) and that holds no other newline character, both give the same matches, and the
// LF form is about twice as fast, so such a pattern is compiled in that form as well.
class PagePattern {
 public:
  explicit PagePattern(std::string_view pattern);  // throws std::invalid_argument

 private:
  friend class PageScan;

  struct Free {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
    void operator()(const unsigned char* p) const { pcre2_maketables_free(nullptr, p); }
  };

  struct Compiled {
    std::unique_ptr<pcre2_code, Free> code;
    bool jit = false;
    // The search options; "not empty" is left out where no match can be empty anyway, as it
    // slows the JIT down.
    uint32_t options = PCRE2_NOTEMPTY;
  };
  static Compiled Compile(std::string_view pattern, pcre2_compile_context* context);

  std::unique_ptr<const unsigned char, Free> tables_;
  Compiled any_newline_;
  Compiled lf_newline_;  // empty when the pattern is not plain
  std::unique_ptr<pcre2_jit_stack, Free> jit_stack_;
  std::unique_ptr<pcre2_match_context, Free> match_context_;
};

// Walks the matches of a pattern through a text: each search starts where the previous match
// ended, and any failed search (no further match, the match limit, text that is not UTF-8)
// ends the walk. The text is checked once, when the walk begins, unless its check is given.
class PageScan {
 public:
  PageScan(const PagePattern& pattern, std::string_view text);
  PageScan(const PagePattern& pattern, std::string_view text, TextCheck check);

  std::optional<std::string_view> Next();

 private:
  struct Free {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
  };

  const PagePattern::Compiled* compiled_ = nullptr;  // null when the text cannot be searched
  pcre2_match_context* match_context_;
  std::string_view text_;
  std::unique_ptr<pcre2_match_data, Free> match_data_;
  PCRE2_SIZE offset_ = 0;
};

}  // namespace picvault

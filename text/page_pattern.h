#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace picvault {

// A pattern that does not compile: PCRE2's own words, and the offset in the pattern it met them at.
class EPatternError : public std::invalid_argument {
 public:
  EPatternError(const std::string& message, std::size_t offset)
      : std::invalid_argument(message + " at offset " + std::to_string(offset)), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// A search that met one of its limits (the match limit, the depth or the memory of its
// backtracking): the pattern costs too much on this text. Never a plain "no more matches".
class EScanTooCostly : public std::runtime_error {
 public:
  EScanTooCostly() : std::runtime_error("the pattern is too costly for this text") {}
};

// A page pattern compiled for UTF-8 text with any newline convention, with character tables
// of its own and, where the platform has it and the pattern cannot match an empty string, the
// JIT.
//
// A pattern with no escapes, anchors, groups, classes or alternatives differs between the "any
// newline" and the "LF newline" conventions only in what '.' leaves out, and one that also ends
// in a literal character can then never take in a line end. On a text whose only line ends are
// LF (or CR LF) and that holds no other newline character, both forms give the same matches,
// and the LF form is about twice as fast, so such a pattern is compiled in that form as well.
// Such a pattern also finds the same in a text with LF line ends as in the same text with CR LF
// ones (LineEndBlind()).
//
// Searches are bounded: each start position may take at most 10,000,000 steps, plus two a
// byte of the text (a greedy '.*' backtracks over its line once, so a gallery pattern never
// meets this on any page), 1,000,000 levels and 128 MiB of backtracking; the JIT's stack is at
// most 8 MiB. A search that meets a bound throws EScanTooCostly.
class PagePattern {
 public:
  explicit PagePattern(std::string_view pattern);  // throws EPatternError

  bool LineEndBlind() const { return lf_newline_.code != nullptr; }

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
// ended, and the walk ends at the first search that finds nothing (a text that is not UTF-8
// has no match). A search that meets a bound throws EScanTooCostly. The text is checked once,
// when the walk begins, unless its check is given.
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
  uint32_t match_limit_ = 0;
  std::string_view text_;
  std::unique_ptr<pcre2_match_data, Free> match_data_;
  PCRE2_SIZE offset_ = 0;
};

}  // namespace picvault

#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace picvault {

// A page pattern compiled for UTF-8 text with any newline convention, with character tables
// of its own and, where the platform has it, the JIT.
class PagePattern {
 public:
  explicit PagePattern(std::string_view pattern);  // throws std::invalid_argument

  const pcre2_code* code() const { return code_.get(); }
  pcre2_match_context* match_context() const { return match_context_.get(); }

 private:
  struct Free {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
    void operator()(const unsigned char* p) const { pcre2_maketables_free(nullptr, p); }
  };

  std::unique_ptr<const unsigned char, Free> tables_;
  std::unique_ptr<pcre2_code, Free> code_;
  std::unique_ptr<pcre2_jit_stack, Free> jit_stack_;
  std::unique_ptr<pcre2_match_context, Free> match_context_;
};

// Walks the matches of a pattern through a text: each search starts where the previous match
// ended, and any failed search (no further match, the match limit, text the library rejects)
// ends the walk.
class PageScan {
 public:
  PageScan(const PagePattern& pattern, std::string_view text);

  std::optional<std::string_view> Next();

 private:
  struct Free {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
  };

  const PagePattern& pattern_;
  std::string_view text_;
  std::unique_ptr<pcre2_match_data, Free> match_data_;
  PCRE2_SIZE offset_ = 0;
  bool text_checked_ = false;
  bool ended_ = false;
};

}  // namespace picvault

/*
 * Compiles a pattern with PCRE2 and steps through its matches in a text, one per call. Setup
 * failures throw, while a failed search quietly ends the walk. A scan borrows both the pattern and
 * the text, so they must outlive it, and the views it returns point into that text. The JIT stack
 * belongs to the pattern, so two threads must not search with the same pattern at once.
 */
#include "harvest/page_pattern.h"

#include <new>
#include <string>

namespace picvault {
namespace {

// Bounds backtracking on a hostile or very long line; going over it makes pcre2_match return an
// error, which ends the scan.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 8 * 1024 * 1024;

}  // namespace

PagePattern::PagePattern(std::string_view pattern) {
  // The tables must live as long as the compiled code that uses them, whereas the compile context
  // is needed only until compilation is done.
  tables_.reset(pcre2_maketables(nullptr));
  std::unique_ptr<pcre2_compile_context, Free> compile_context(pcre2_compile_context_create(nullptr));
  match_context_.reset(pcre2_match_context_create(nullptr));
  if (!tables_ || !compile_context || !match_context_) throw std::bad_alloc();

  if (pcre2_set_character_tables(compile_context.get(), tables_.get()) != 0 ||
      pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_ANY) != 0 ||
      pcre2_set_match_limit(match_context_.get(), kMatchLimit) != 0) {
    throw std::invalid_argument("cannot set up the pattern's contexts");
  }

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
                            &error_code, &error_offset, compile_context.get()));
  if (!code_) {
    PCRE2_UCHAR message[256];
    const int n = pcre2_get_error_message(error_code, message, sizeof message);
    throw std::invalid_argument("bad pattern at offset " + std::to_string(error_offset) + ": " +
                                (n > 0 ? reinterpret_cast<const char*>(message) : "unknown error"));
  }

  // Without the JIT (not built in, or no executable memory) the interpreter does the same work.
  if (pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0) {
    jit_stack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    // With a null callback, PCRE2 takes the last argument as the stack itself. If none could be
    // created, JIT code falls back on its small default stack.
    if (jit_stack_) pcre2_jit_stack_assign(match_context_.get(), nullptr, jit_stack_.get());
  }
}

PageScan::PageScan(const PagePattern& pattern, std::string_view text)
    : pattern_(pattern),
      text_(text),
      match_data_(pcre2_match_data_create_from_pattern(pattern.code(), nullptr)) {
  if (!match_data_) throw std::bad_alloc();
}

std::optional<std::string_view> PageScan::Next() {
  if (ended_ || offset_ > text_.size()) return std::nullopt;
  // The whole text is checked for valid UTF-8 by the first search only.
  const uint32_t options = PCRE2_NOTEMPTY | (text_checked_ ? PCRE2_NO_UTF_CHECK : 0);
  const int rc = pcre2_match(pattern_.code(), reinterpret_cast<PCRE2_SPTR>(text_.data()),
                             text_.size(), offset_, options, match_data_.get(),
                             pattern_.match_context());
  // Skipping the check later is sound because the text stays the same and each new offset is a
  // match end, hence a character boundary.
  text_checked_ = true;
  if (rc < 0) {
    ended_ = true;
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_.get());
  const PCRE2_SIZE start = ovector[0];
  const PCRE2_SIZE end = ovector[1];
  if (end <= start || end > text_.size()) {  // cannot happen with NOTEMPTY, but never loop
    ended_ = true;
    return std::nullopt;
  }
  // Matches never overlap: "ab" in "abab" gives bytes 0 to 2, then 2 to 4, and the search from
  // offset 4 fails and ends the walk.
  offset_ = end;
  return text_.substr(start, end - start);
}

}  // namespace picvault

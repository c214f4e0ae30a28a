#include "text/page_pattern.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "text/utf8.h"

namespace picvault {
namespace {

constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKib = 128 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 8 * 1024 * 1024;

// Literal characters, '.' and quantifiers only, ending in a literal character, and no newline
// character among the literals: nothing whose meaning depends on the newline convention except
// '.', and no match can hold or end in a line end.
bool IsLineEndBlind(std::string_view pattern) {
  const bool newline_literal =
      std::any_of(pattern.begin(), pattern.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }) ||
      pattern.find("\xC2\x85") != std::string_view::npos ||
      pattern.find("\xE2\x80\xA8") != std::string_view::npos ||
      pattern.find("\xE2\x80\xA9") != std::string_view::npos;
  return !pattern.empty() && !newline_literal &&
         pattern.find_first_of("\\^$()[]|") == std::string_view::npos &&
         std::string_view(".*+?{}").find(pattern.back()) == std::string_view::npos;
}

// The steps one start position of a search of `text_size` bytes may take.
uint32_t MatchLimitFor(std::size_t text_size) {
  const std::uint64_t limit = kMatchLimit + 2 * static_cast<std::uint64_t>(text_size);
  return static_cast<uint32_t>(std::min<std::uint64_t>(limit, UINT32_MAX));
}

}  // namespace

PagePattern::Compiled PagePattern::Compile(std::string_view pattern,
                                           pcre2_compile_context* context) {
  const bool blind = IsLineEndBlind(pattern);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  Compiled compiled;
  compiled.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    PCRE2_UTF, &error_code, &error_offset, context));
  if (!compiled.code) {
    PCRE2_UCHAR message[256];
    const int n = pcre2_get_error_message(error_code, message, sizeof message);
    throw EPatternError(n > 0 ? reinterpret_cast<const char*>(message) : "unknown error",
                        error_offset);
  }
  uint32_t min_length = 0;
  // A pattern with escapes could report an empty match of a longer one (\K): it keeps the option.
  if (blind && pcre2_pattern_info(compiled.code.get(), PCRE2_INFO_MINLENGTH, &min_length) == 0 &&
      min_length > 0) {
    compiled.options = 0;
  }
  // A pattern that may match an empty string is searched by the interpreter: under "not empty"
  // the JIT can go round without end, and without counting a step, where such a pattern calls
  // itself (`|(?0)` never returns), while the interpreter fails at once. Gallery patterns never
  // match an empty string, so they keep the JIT. Without the JIT (not built in, or no executable
  // memory) the interpreter does the same work.
  uint32_t may_match_empty = 1;
  if (pcre2_pattern_info(compiled.code.get(), PCRE2_INFO_MATCHEMPTY, &may_match_empty) != 0) {
    may_match_empty = 1;
  }
  compiled.jit =
      may_match_empty == 0 && pcre2_jit_compile(compiled.code.get(), PCRE2_JIT_COMPLETE) == 0;
  return compiled;
}

PagePattern::PagePattern(std::string_view pattern) {
  tables_.reset(pcre2_maketables(nullptr));
  std::unique_ptr<pcre2_compile_context, Free> compile_context(
      pcre2_compile_context_create(nullptr));
  match_context_.reset(pcre2_match_context_create(nullptr));
  if (!tables_ || !compile_context || !match_context_) throw std::bad_alloc();

  if (pcre2_set_character_tables(compile_context.get(), tables_.get()) != 0 ||
      pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_ANY) != 0 ||
      pcre2_set_match_limit(match_context_.get(), kMatchLimit) != 0 ||
      pcre2_set_depth_limit(match_context_.get(), kDepthLimit) != 0 ||
      pcre2_set_heap_limit(match_context_.get(), kHeapLimitKib) != 0) {
    throw std::runtime_error("cannot set up the pattern's contexts");
  }
  any_newline_ = Compile(pattern, compile_context.get());
  if (IsLineEndBlind(pattern)) {
    if (pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF) != 0) {
      throw std::runtime_error("cannot set up the pattern's contexts");
    }
    lf_newline_ = Compile(pattern, compile_context.get());
  }
  if (any_newline_.jit || lf_newline_.jit) {
    jit_stack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    if (jit_stack_) pcre2_jit_stack_assign(match_context_.get(), nullptr, jit_stack_.get());
  }
}

PageScan::PageScan(const PagePattern& pattern, std::string_view text)
    : PageScan(pattern, text, CheckText(text)) {}

PageScan::PageScan(const PagePattern& pattern, std::string_view text, TextCheck check)
    : match_context_(pattern.match_context_.get()),
      match_limit_(MatchLimitFor(text.size())),
      text_(text) {
  if (!check.valid_utf8) return;  // what the library would refuse: no match at all
  compiled_ = check.lf_line_ends_only && pattern.lf_newline_.code ? &pattern.lf_newline_
                                                                  : &pattern.any_newline_;
  match_data_.reset(pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
  if (!match_data_) throw std::bad_alloc();
}

std::optional<std::string_view> PageScan::Next() {
  if (compiled_ == nullptr || offset_ > text_.size()) return std::nullopt;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text_.data());
  // The context is the pattern's, shared by the scans of its thread, one search at a time.
  pcre2_set_match_limit(match_context_, match_limit_);
  // The text was checked as a whole above, so no search checks it again.
  const int rc =
      compiled_->jit
          ? pcre2_jit_match(compiled_->code.get(), subject, text_.size(), offset_,
                            compiled_->options, match_data_.get(), match_context_)
          : pcre2_match(compiled_->code.get(), subject, text_.size(), offset_,
                        compiled_->options | PCRE2_NO_UTF_CHECK, match_data_.get(), match_context_);
  if (rc < 0) {
    compiled_ = nullptr;
    switch (rc) {
      case PCRE2_ERROR_MATCHLIMIT:
      case PCRE2_ERROR_DEPTHLIMIT:
      case PCRE2_ERROR_HEAPLIMIT:
      case PCRE2_ERROR_JIT_STACKLIMIT:
      case PCRE2_ERROR_NOMEMORY:
        throw EScanTooCostly();
      default:
        return std::nullopt;  // no further match
    }
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_.get());
  const PCRE2_SIZE start = ovector[0];
  const PCRE2_SIZE end = ovector[1];
  if (end <= start || end > text_.size()) {  // cannot happen with NOTEMPTY, but never loop
    compiled_ = nullptr;
    return std::nullopt;
  }
  offset_ = end;
  return text_.substr(start, end - start);
}

}  // namespace picvault

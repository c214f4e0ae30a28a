#include "text/page_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/utf16.h"
#include "text/utf8.h"

namespace picvault {
namespace {

const char* Find(const char* from, const char* end, char c) {
  const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// Collects well-formed UTF-8 runs and rewrites every line end as CR LF.
class LineEndWriter {
 public:
  explicit LineEndWriter(std::size_t expected) { out_.reserve(expected + expected / 16 + 2); }

  void Append(std::string_view run) {
    const char* p = run.data();
    const char* const end = p + run.size();
    // Where the next CR is, found once and kept until it is passed: most pages have none.
    const char* next_cr = Find(p, end, '\r');
    while (p < end) {
      if (next_cr < p) next_cr = Find(p, end, '\r');
      const char* next_lf = Find(p, end, '\n');
      const char* q = std::min(next_cr, next_lf);
      if (q != p) {
        lf_closes_cr_ = false;
        out_.append(p, q);
      }
      if (q == end) break;
      if (*q == '\r') {
        out_ += "\r\n";
        lf_closes_cr_ = true;
      } else {
        if (!lf_closes_cr_) out_ += "\r\n";
        lf_closes_cr_ = false;
      }
      p = q + 1;
    }
  }

  std::string Finish() && {
    // The text ends with CR LF exactly when its last character was a line end.
    if (!out_.empty() && !out_.ends_with("\r\n")) out_ += "\r\n";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool lf_closes_cr_ = false;  // the previous character was a CR, so an LF now ends no line
};

bool IsOtherNewline(char32_t c) {
  return c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

PageText FromUtf8(std::string_view bytes) {
  bool other_newlines = false;
  LineEndWriter writer(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  auto run_start = p;
  auto flush = [&](const unsigned char* upto) {
    writer.Append(
        {reinterpret_cast<const char*>(run_start), static_cast<std::size_t>(upto - run_start)});
  };
  while (p < end) {
    p += PlainAsciiRun(p, end, Controls::kNulVtFf);
    if (p == end) break;
    if (*p < 0x80) {  // a control character among ASCII: NUL ends the text
      if (*p == 0) break;
      if (*p == 0x0B || *p == 0x0C) other_newlines = true;
      ++p;
      continue;
    }
    const Utf8Char c = DecodeUtf8Char(p, end);
    if (IsOtherNewline(c.code_point)) other_newlines = true;
    if (!c.valid) {
      flush(p);
      writer.Append("\xEF\xBF\xBD");
      run_start = p + c.length;
    }
    p += c.length;
  }
  flush(p);
  // Every CR is now followed by an LF, so only the other newline characters matter.
  return PageText(std::move(writer).Finish(),
                  {.valid_utf8 = true, .lf_line_ends_only = !other_newlines});
}

PageText FromUtf16(std::string_view bytes, bool big_endian) {
  const std::size_t units = bytes.size() / 2;  // an odd last byte is dropped
  std::u16string text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    const auto u = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    if (u == 0) break;
    text.push_back(u);
  }
  const std::string utf8 = Utf8FromUtf16(text);
  LineEndWriter writer(utf8.size());
  writer.Append(utf8);
  return PageText(std::move(writer).Finish());
}

}  // namespace

PageText PageTextFromBytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    if (!IsValidUtf8(bytes)) return {};
    return FromUtf8(bytes);
  }
  if (bytes.starts_with("\xFF\xFE")) return FromUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return FromUtf16(bytes.substr(2), true);
  return FromUtf8(bytes);
}

bool TextDiffersOnlyInLineEnds(std::string_view bytes) {
  // Without a CR, LF is the only line end CheckText lets by; the UTF-16 marks are no UTF-8.
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos ||
      bytes.find('\r') != std::string_view::npos) {
    return false;
  }
  const TextCheck check = CheckText(bytes);
  return check.valid_utf8 && check.lf_line_ends_only;
}

}  // namespace picvault

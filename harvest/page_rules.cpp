#include "harvest/page_rules.h"

#include <memory>
#include <vector>

#include "harvest/page_pattern.h"
#include "platform/text_case.h"

namespace picvault {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

std::string EncodePathSegment(std::string_view segment) {
  // "." and ".." would be dot segments, which move along the path instead of naming a step.
  const bool dot_segment = segment == "." || segment == "..";
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) && !dot_segment) {
      out += ch;
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// Query text keeps what may stand raw in a URL query (RFC 3986: unreserved, sub-delims,
// ":", "@", "/", "?" and existing %XX escapes); everything else is escaped.
std::string EncodeQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    const auto c = static_cast<unsigned char>(query[i]);
    const bool escape_sequence = c == '%' && i + 2 < query.size() &&
                                 IsHexDigit(static_cast<unsigned char>(query[i + 1])) &&
                                 IsHexDigit(static_cast<unsigned char>(query[i + 2]));
    if (IsUnreserved(c) ||
        std::string_view("!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos ||
        escape_sequence) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

std::string UserGalleryAddress(std::string_view base, std::string_view account_name) {
  std::string address(base);
  address += "/n/";
  address += EncodePathSegment(account_name);
  address += "?vm=grid";
  return address;
}

std::string PopularGalleryAddress(std::string_view base) {
  return std::string(base) + "/popular?vm=grid";
}

std::string NextGalleryAddress(std::string_view base, std::string_view account_name,
                               std::string_view marker) {
  std::string address(base);
  address += "/n/";
  address += EncodePathSegment(account_name);
  address += "/?";
  address += EncodeQuery(marker);
  address += "&vm=grid";
  return address;
}

namespace {

// The two rewrites of a photo match, made ready once for a whole page.
class PhotoRewrite {
 public:
  // The address, in storage kept for the whole page: valid until the next call.
  std::string_view operator()(std::string_view match) const {
    without_attribute_.ApplyTo(Trim(match), scratch_);
    to_full_size_.ApplyTo(scratch_, address_);
    return address_;
  }

 private:
  mutable std::string scratch_;  // the first rewrite
  mutable std::string address_;
  TextReplacer without_attribute_{"src=\"", ""};
  TextReplacer to_full_size_{"_6.", "_7."};
};

// Compiled patterns, kept for the next page on the same thread: compiling, with the JIT, costs
// more than scanning a small page.
const PagePattern& CompiledPattern(std::string_view pattern) {
  struct Entry {
    std::string source;
    std::unique_ptr<PagePattern> compiled;
  };
  thread_local std::vector<Entry> cache;
  for (const Entry& entry : cache) {
    if (entry.source == pattern) return *entry.compiled;
  }
  if (cache.size() >= 8) cache.erase(cache.begin());
  cache.push_back({std::string(pattern), std::make_unique<PagePattern>(pattern)});
  return *cache.back().compiled;
}

}  // namespace

std::string PhotoAddressFromMatch(std::string_view match) {
  return std::string(PhotoRewrite()(match));
}

std::string NextPageMarkerFromMatch(std::string_view match) {
  return ReplaceTextIgnoreCase(Trim(match), "\" rel=\"next\">", "");
}

void ForEachPhotoAddress(TextToScan page_text, std::string_view pattern,
                         const std::function<void(std::string_view address)>& on_address) {
  const PhotoRewrite rewrite;
  PageScan scan(CompiledPattern(pattern), page_text.text, page_text.check);
  while (const auto match = scan.Next()) on_address(rewrite(*match));
}

namespace {

std::optional<std::string> LastMarkerOf(PageScan scan) {
  std::optional<std::string_view> last;
  while (const auto match = scan.Next()) last = match;
  if (!last) return std::nullopt;
  return NextPageMarkerFromMatch(*last);
}

}  // namespace

std::optional<std::string> LastNextPageMarkerOfBytes(std::string_view bytes) {
  return LastMarkerOf(PageScan(CompiledPattern(kNextPagePattern), bytes));
}

std::optional<std::string> LastNextPageMarker(TextToScan page_text) {
  return LastMarkerOf(PageScan(CompiledPattern(kNextPagePattern), page_text.text, page_text.check));
}

}  // namespace picvault

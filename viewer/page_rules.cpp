#include "viewer/page_rules.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "store/thread_end.h"
#include "text/page_pattern.h"
#include "text/text_case.h"

namespace picvault {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The ranges are plain ASCII whatever the locale, so the bytes of a multi-byte UTF-8 character,
// all 0x80 or above, fail the test and get escaped one by one.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The byte must be unsigned: 0xE9 gives the indexes 14 and 9, so "%E9", while a negative char
// would index before kHex.
void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Everything outside the unreserved set is escaped, '%' included: "a/b?c" becomes "a%2Fb%3Fc", and
// a name that already holds "%20" gets "%2520", so it must be passed in unescaped.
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
    // Both digits must lie within the text, so a '%' too near the end is escaped: "a%2Fb%4"
    // becomes "a%2Fb%254". For a whole sequence only the '%' is copied in this round; its digits
    // are unreserved and follow in the next two.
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

namespace {

// An address path of the profile with its placeholders filled in.
std::string FormAddress(std::string_view base, std::string_view path, std::string_view account_name,
                        std::string_view marker) {
  static constexpr std::string_view kAccount = "{account}", kMarker = "{marker}";
  std::string address(base);
  address.reserve(base.size() + path.size() + account_name.size() + marker.size());
  // The loop moves over the template only, so text put in is not searched for placeholders again.
  // "/u/{account}?m={marker}" with "a b" and "x=1" adds "/u/a%20b?m=x=1" to the base; a brace that
  // begins neither placeholder is copied as it is.
  for (std::size_t at = 0; at < path.size();) {
    if (path.substr(at).starts_with(kAccount)) {
      address += EncodePathSegment(account_name);
      at += kAccount.size();
    } else if (path.substr(at).starts_with(kMarker)) {
      address += EncodeQuery(marker);
      at += kMarker.size();
    } else {
      address += path[at++];
    }
  }
  return address;
}

}  // namespace

std::string UserGalleryAddress(const ViewerProfile& profile, std::string_view base,
                               std::string_view account_name) {
  return FormAddress(base, profile.gallery, account_name, {});
}

std::optional<std::string> PopularGalleryAddress(const ViewerProfile& profile,
                                                 std::string_view base) {
  // An empty rule means the profile has no popular line; formed anyway, it would give the bare
  // base as an address.
  if (profile.popular.empty()) return std::nullopt;
  return FormAddress(base, profile.popular, {}, {});
}

std::string NextGalleryAddress(const ViewerProfile& profile, std::string_view base,
                               std::string_view account_name, std::string_view marker) {
  return FormAddress(base, profile.next, account_name, marker);
}

MatchRewrite::MatchRewrite(const std::vector<TextRewrite>& rewrites) {
  replacers_.reserve(rewrites.size());
  for (const TextRewrite& rewrite : rewrites)
    replacers_.emplace_back(rewrite.find, rewrite.replace);
}

std::string_view MatchRewrite::operator()(std::string_view match) {
  return Continue(Trim(match));
}

std::string_view MatchRewrite::Continue(std::string_view text) {
  // Each rewrite reads what the one before wrote, into the other of two strings.
  for (std::size_t i = 0; i < replacers_.size(); ++i) {
    std::string& out = i % 2 == 0 ? a_ : b_;
    replacers_[i].ApplyTo(text, out);
    text = out;
  }
  return text;
}

namespace {

// Compiled patterns, kept for the next page on the same thread: compiling, with the JIT, costs
// more than scanning a small page. A pattern's match context is used by one scan at a time,
// which holds on a thread.
const PagePattern& CompiledPattern(std::string_view pattern) {
  struct Entry {
    std::string source;
    std::unique_ptr<PagePattern> compiled;
  };
  using Cache = std::vector<Entry>;
  thread_local Cache* cache = nullptr;  // freed as the thread ends
  if (cache == nullptr) {
    cache = new Cache;
    AtThreadEnd([](void* mine) { delete static_cast<Cache*>(mine); }, cache);
  }
  for (const Entry& entry : *cache) {
    if (entry.source == pattern) return *entry.compiled;
  }
  if (cache->size() >= 8) cache->erase(cache->begin());
  cache->push_back({std::string(pattern), std::make_unique<PagePattern>(pattern)});
  return *cache->back().compiled;
}

// Runs `scan`, turning a search that met its bounds into the page's failure.
template <typename Scan>
auto Bounded(const ViewerProfile& profile, const char* which, Scan&& scan) {
  // Other errors pass through unchanged, so callers keep inside `scan` only work whose cost the
  // named pattern should answer for.
  try {
    return scan();
  } catch (const EScanTooCostly&) {
    throw EPageNotRead(std::string("the ") + which + " pattern of " + profile.name +
                       " is too costly for this page");
  }
}

bool AnyMatch(const ViewerProfile& profile, const char* which, std::string_view pattern,
              TextToScan page_text) {
  // An empty pattern stands for a rule the profile lacks; searched for, it would match every page.
  if (pattern.empty()) return false;
  return Bounded(profile, which, [&] {
    return PageScan(CompiledPattern(pattern), page_text.text, page_text.check).Next().has_value();
  });
}

}  // namespace

std::string PhotoAddressFromMatch(const ViewerProfile& profile, std::string_view match) {
  // The copy is needed: the view points into a temporary MatchRewrite, gone at the end of this
  // statement.
  return std::string(MatchRewrite(profile.photo_rewrites)(match));
}

std::string ThumbnailAddressFromMatch(const ViewerProfile& profile, std::string_view match) {
  // The thumbnail rules replace the photo rules and do not run after them; both start from the raw
  // match.
  return std::string(MatchRewrite(profile.thumbnail_rewrites.empty()
                                      ? profile.photo_rewrites
                                      : profile.thumbnail_rewrites)(match));
}

std::string NextPageMarkerFromMatch(const ViewerProfile& profile, std::string_view match) {
  return std::string(MatchRewrite(profile.next_rewrites)(match));
}

void ForEachPhotoAddress(const ViewerProfile& profile, TextToScan page_text,
                         std::string_view pattern,
                         const std::function<void(std::string_view address)>& on_address) {
  MatchRewrite rewrite(profile.photo_rewrites);
  PageScan scan(CompiledPattern(pattern), page_text.text, page_text.check);
  for (;;) {
    // Only the search is bounded here. The callback runs outside, so a costly scan of its own is
    // not blamed on the photo pattern.
    const auto match = Bounded(profile, "photo", [&] { return scan.Next(); });
    if (!match) break;
    on_address(rewrite(*match));
  }
}

void ForEachPhotoAddress(const ViewerProfile& profile, TextToScan page_text,
                         const std::function<void(std::string_view address)>& on_address) {
  ForEachPhotoAddress(profile, page_text, profile.photo, on_address);
}

void ForEachPhoto(
    const ViewerProfile& profile, TextToScan page_text,
    const std::function<void(std::string_view full, std::string_view thumbnail)>& on_photo) {
  const std::vector<TextRewrite>& full_rewrites = profile.photo_rewrites;
  const std::vector<TextRewrite>& thumbnail_rewrites =
      profile.thumbnail_rewrites.empty() ? profile.photo_rewrites : profile.thumbnail_rewrites;
  // The rewrites both chains begin with are made once a match (the built-in rules' thumbnail is
  // the full-size address's first step).
  const auto [full_rest, thumbnail_rest] =
      std::mismatch(full_rewrites.begin(), full_rewrites.end(), thumbnail_rewrites.begin(),
                    thumbnail_rewrites.end());
  MatchRewrite shared({full_rewrites.begin(), full_rest});
  MatchRewrite full({full_rest, full_rewrites.end()});
  MatchRewrite thumbnail({thumbnail_rest, thumbnail_rewrites.end()});
  PageScan scan(CompiledPattern(profile.photo), page_text.text, page_text.check);
  for (;;) {
    const auto match = Bounded(profile, "photo", [&] { return scan.Next(); });
    if (!match) break;
    const std::string_view common = shared(*match);
    on_photo(full.Continue(common), thumbnail.Continue(common));
  }
}

namespace {

// Only the last match is rewritten, after the loop. No match gives nothing, while a match that
// rewrites to empty text still gives a marker, an empty one.
std::optional<std::string> LastMarkerOf(const ViewerProfile& profile, PageScan scan) {
  std::optional<std::string_view> last;
  for (;;) {
    const auto match = Bounded(profile, "next-page", [&] { return scan.Next(); });
    if (!match) break;
    last = match;
  }
  if (!last) return std::nullopt;
  return NextPageMarkerFromMatch(profile, *last);
}

}  // namespace

std::optional<std::string> LastNextPageMarkerOfBytes(const ViewerProfile& profile,
                                                     std::string_view bytes) {
  return LastMarkerOf(profile, PageScan(CompiledPattern(profile.next_link), bytes));
}

std::optional<std::string> LastNextPageMarker(const ViewerProfile& profile, TextToScan page_text) {
  return LastMarkerOf(
      profile, PageScan(CompiledPattern(profile.next_link), page_text.text, page_text.check));
}

bool HoldsPhoto(const ViewerProfile& profile, TextToScan page_text) {
  return AnyMatch(profile, "photo", profile.photo, page_text);
}

bool LooksBlocked(const ViewerProfile& profile, TextToScan page_text) {
  return AnyMatch(profile, "challenge", profile.blocked, page_text);
}

bool LooksEmpty(const ViewerProfile& profile, TextToScan page_text) {
  return AnyMatch(profile, "empty-gallery", profile.empty, page_text);
}

bool ScansLineEndBlind(const ViewerProfile& profile) {
  // One pattern that is sensitive to line ends is enough for false, since both are run over the
  // same text.
  return CompiledPattern(profile.photo).LineEndBlind() &&
         CompiledPattern(profile.next_link).LineEndBlind();
}

}  // namespace picvault

#include "viewer/viewer_profile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "settings/settings.h"
#include "store/file_io.h"
#include "text/page_pattern.h"
#include "text/utf8.h"

namespace picvault {

// The four phrases count only at the start of a page's title, after optional white space;
// "captcha" and "cf-chl" count anywhere on the page. Letter case is ignored for all of them.
const char kDefaultBlockedPattern[] =
    "(?i)<title[^>]*>\\s*(?:just a moment|attention required|access denied|too many requests)"
    "|captcha|cf-chl";

extern const char kDefaultProfileText[];  // written by the build from profiles/default.profile

std::string_view DefaultProfileText() {
  return kDefaultProfileText;
}

namespace {

enum class Key {
  Name,
  Host,
  Gallery,
  Next,
  Popular,
  Pod,
  Photo,
  PhotoRewrite,
  ThumbnailRewrite,
  NextLink,
  NextRewrite,
  Empty,
  Blocked,
  Header,
  PhotoHeader,
};

// `required` is checked once the whole text is read, `repeatable` as each line comes: a second
// line of a key without it is an error, while repeatable lines add up in the order given.
struct KeyInfo {
  const char* name;
  Key key;
  bool required;
  bool repeatable;
};

// A new key needs an entry here and a case in Parser::Take. The table's order decides which
// missing key is reported when several are.
constexpr KeyInfo kKeys[] = {
    {"name", Key::Name, true, false},
    {"host", Key::Host, false, false},
    {"gallery", Key::Gallery, true, false},
    {"next", Key::Next, true, false},
    {"popular", Key::Popular, false, false},
    {"pod", Key::Pod, false, false},
    {"photo", Key::Photo, true, false},
    {"photo_rewrite", Key::PhotoRewrite, false, true},
    {"thumbnail_rewrite", Key::ThumbnailRewrite, false, true},
    {"next_link", Key::NextLink, true, false},
    {"next_rewrite", Key::NextRewrite, false, true},
    {"empty", Key::Empty, false, false},
    {"blocked", Key::Blocked, false, false},
    {"header", Key::Header, false, true},
    {"photo_header", Key::PhotoHeader, false, true},
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Bytes of 0x80 and above pass, so names may hold any UTF-8 letters; without the unsigned cast
// they could be negative and count as control characters.
bool HasControl(std::string_view text, bool tab_allowed) {
  return std::any_of(text.begin(), text.end(), [tab_allowed](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 32 && !(tab_allowed && c == '\t')) || c == 127;
  });
}

// RFC 9110's token characters, which a header's name is made of.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Good for one Parse only: the profile is moved out at the end and seen_ is not cleared, so a
// second text would have its keys refused as given twice.
class Parser {
 public:
  explicit Parser(std::string_view source) : source_(source) {}

  // Being marked as not returning, it can also end a function that must return a value, as in
  // Rewrite.
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw EProfileError(source_ + ":" + std::to_string(line) + ": " + what);
  }

  ViewerProfile Parse(std::string_view text) {
    // A byte order mark is neither blank nor '#', so left in place it would become part of the
    // first key and make it unknown.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int line_number = 0;
    while (!text.empty()) {
      const auto end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // A last line without a line end uses up the rest of the text; a text that does end in one
      // gives no extra empty line.
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ++line_number;
      // Done before the blanks are trimmed, because IsBlank does not count a carriage return and
      // would stop at it.
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Comes before comments are skipped, so a comment must be UTF-8 too.
      if (!IsValidUtf8(line)) Fail(line_number, "not UTF-8 text");
      line = TrimBlanks(line);
      if (line.empty() || line.front() == '#') continue;
      // The first '=' splits the line, so a value may hold more of them: "next = /u?m={marker}"
      // gives the key "next" and the value "/u?m={marker}".
      const auto equals = line.find('=');
      if (equals == std::string_view::npos) Fail(line_number, "not KEY = VALUE");
      Take(line_number, TrimBlanks(line.substr(0, equals)), TrimBlanks(line.substr(equals + 1)));
    }
    // An empty text has no lines, yet the message still needs a line to point to: 1.
    const int last_line = std::max(line_number, 1);
    for (const KeyInfo& info : kKeys) {
      if (info.required && !seen_.contains(info.key)) {
        Fail(last_line, std::string("the profile has no ") + info.name + " line (it is required)");
      }
    }
    // The default cannot be switched off with an empty blocked line, since Take refuses a key
    // without a value.
    if (profile_.blocked.empty()) profile_.blocked = kDefaultBlockedPattern;
    // A member is not moved by a plain return, which would copy the profile.
    return std::move(profile_);
  }

 private:
  void Take(int line, std::string_view key_name, std::string_view value) {
    const auto info = std::find_if(std::begin(kKeys), std::end(kKeys),
                                   [&](const KeyInfo& k) { return key_name == k.name; });
    if (info == std::end(kKeys)) {
      Fail(line, "\"" + std::string(key_name) + "\" is not a key of a viewer profile");
    }
    if (!info->repeatable) {
      if (const auto first = seen_.find(info->key); first != seen_.end()) {
        Fail(line, std::string(info->name) + " is given twice (first on line " +
                       std::to_string(first->second) + ")");
      }
    }
    // For a repeatable key emplace leaves the earlier entry alone, so seen_ keeps the first line.
    seen_.emplace(info->key, line);
    // Empty fields stand for rules not given, so a key written without a value is refused instead
    // of being taken for an absent one.
    if (value.empty()) Fail(line, std::string(info->name) + " has no value");
    const std::string text(value);
    switch (info->key) {
      case Key::Name:
        if (HasControl(value, false)) Fail(line, "the name holds a control character");
        profile_.name = text;
        break;
      case Key::Host: {
        const auto base = ViewerBaseFromText(value);
        if (!base)
          Fail(line, "host is not HOST, HOST:PORT, http://HOST[:PORT]/ or https://HOST[:PORT]/");
        profile_.host = *base;
        break;
      }
      case Key::Gallery:
        profile_.gallery = AddressPath(line, "the gallery address", value, {"{account}"});
        // AddressPath says which placeholders may appear, not which must. Without this one, every
        // account would lead to the same gallery address.
        if (value.find("{account}") == std::string_view::npos) {
          Fail(line, "the gallery address has no {account}");
        }
        break;
      case Key::Next:
        profile_.next =
            AddressPath(line, "the next-page address", value, {"{account}", "{marker}"});
        // Only the marker is demanded here, as it alone tells one next page from another;
        // {account} may be left out.
        if (value.find("{marker}") == std::string_view::npos) {
          Fail(line, "the next-page address has no {marker}");
        }
        break;
      case Key::Popular:
        profile_.popular = AddressPath(line, "the popular address", value, {});
        break;
      case Key::Pod:
        if (HasControl(value, false))
          Fail(line, "the Pod account's name holds a control character");
        profile_.pod = text;
        break;
      case Key::Photo:
        profile_.photo = Pattern(line, "photo", value);
        break;
      case Key::NextLink:
        profile_.next_link = Pattern(line, "next-page", value);
        break;
      case Key::Empty:
        profile_.empty = Pattern(line, "empty-gallery", value);
        break;
      case Key::Blocked:
        profile_.blocked = Pattern(line, "challenge", value);
        break;
      case Key::PhotoRewrite:
        // The order of the lines matters: MatchRewrite feeds each rewrite the result of the one
        // before.
        profile_.photo_rewrites.push_back(Rewrite(line, value));
        break;
      case Key::ThumbnailRewrite:
        profile_.thumbnail_rewrites.push_back(Rewrite(line, value));
        break;
      case Key::NextRewrite:
        profile_.next_rewrites.push_back(Rewrite(line, value));
        break;
      case Key::Header:
        profile_.headers.push_back(Header(line, value, false));
        break;
      case Key::PhotoHeader:
        profile_.photo_headers.push_back(Header(line, value, true));
        break;
    }
  }

  // A path from the viewer base on: it begins with '/', holds no blank, control character or
  // fragment, and no placeholder but the ones given.
  std::string AddressPath(int line, const std::string& what, std::string_view value,
                          std::initializer_list<std::string_view> placeholders) const {
    if (!value.starts_with('/')) Fail(line, what + " must begin with /");
    if (HasControl(value, false) || value.find_first_of(" \t#") != std::string_view::npos) {
      Fail(line, what + " holds a blank, a control character or a #");
    }
    for (std::size_t open = value.find('{'); open != std::string_view::npos;
         open = value.find('{', open + 1)) {
      const auto close = value.find('}', open);
      // An opening brace that is never closed is taken alone, so the message shows "{"; "/u/{acc}"
      // is reported with "{acc}". A lone closing brace is not looked at.
      const std::string_view placeholder =
          value.substr(open, close == std::string_view::npos ? 1 : close - open + 1);
      if (std::find(placeholders.begin(), placeholders.end(), placeholder) == placeholders.end()) {
        Fail(line, what + " holds " + std::string(placeholder) + ", which it cannot fill in");
      }
    }
    return std::string(value);
  }

  // The compiled pattern is thrown away: compiling here reports a bad one while its line is still
  // known, not at the first page scanned. The profile keeps the text.
  std::string Pattern(int line, const std::string& what, std::string_view value) const {
    try {
      PagePattern compiled(value);
    } catch (const EPatternError& e) {
      Fail(line, "the " + what + " pattern does not compile: " + e.what());
    }
    return std::string(value);
  }

  // FIND => REPLACE: split at the first " =>" that a blank or the line's end follows.
  TextRewrite Rewrite(int line, std::string_view value) const {
    for (std::size_t arrow = value.find(" =>"); arrow != std::string_view::npos;
         arrow = value.find(" =>", arrow + 1)) {
      const std::size_t after = arrow + 3;
      // An arrow with text right after it belongs to FIND: "x =>y => z" skips the first and gives
      // "x =>y" and "z". Later arrows stay in REPLACE, so "a => b => c" gives "a" and "b => c".
      if (after < value.size() && !IsBlank(value[after])) continue;
      const std::string_view find = value.substr(0, arrow);
      // Exactly one blank is dropped, so further leading ones are part of the replacement. "a =>"
      // ends at the arrow and replaces with nothing; substr(after + 1) would be out of range
      // there.
      const std::string_view replace =
          after < value.size() ? value.substr(after + 1) : std::string_view();
      if (find.empty()) break;
      return {std::string(find), std::string(replace)};
    }
    // A value such as "=> b" ends here too: it was trimmed, so no blank stands before its arrow
    // and the search finds none.
    Fail(line, "a rewrite is FIND => REPLACE (FIND not empty, REPLACE may be)");
  }

  // Returned in one form whatever the spacing after the colon: "X-A:1" becomes "X-A: 1". The first
  // colon splits, so the content may hold others, but a blank before it is refused, not being a
  // token character.
  std::string Header(int line, std::string_view value, bool page_allowed) const {
    const auto colon = value.find(':');
    const std::string_view name = colon == std::string_view::npos ? value : value.substr(0, colon);
    const std::string_view content =
        colon == std::string_view::npos ? std::string_view() : TrimBlanks(value.substr(colon + 1));
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar) || content.empty() ||
        HasControl(content, true)) {
      Fail(line, "a header is Name: value (a name of letters, digits and -, a value of one line)");
    }
    if (!page_allowed && content.find("{page}") != std::string_view::npos) {
      Fail(line, "{page} stands for a photo's page: only photo_header lines have it");
    }
    return std::string(name) + ": " + std::string(content);
  }

  std::string source_;
  ViewerProfile profile_;
  std::map<Key, int> seen_;  // the line each key was first given on
};

}  // namespace

ViewerProfile ParseProfile(std::string_view text, std::string_view source) {
  ViewerProfile profile = Parser(source).Parse(text);
  profile.source = source;
  return profile;
}

ViewerProfile LoadProfile(const std::string& path) {
  if (const auto facts = FactsOf(path); facts && !facts->regular) {
    throw EProfileError(path + ":1: cannot be read: not a file");
  }
  File file = File::OpenToRead(path);
  if (!file) {
    throw EProfileError(path + ":1: cannot be read: " + SystemErrorText(LastFileError()));
  }
  // A profile is a few lines; anything this large is not one.
  constexpr std::size_t kLargest = 1 << 20;
  std::string text(kLargest + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const std::int64_t n = file.Read(text.data() + used, text.size() - used);
    if (n < 0) {
      throw EProfileError(path + ":1: cannot be read: " + SystemErrorText(LastFileError()));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kLargest) throw EProfileError(path + ":1: not a viewer profile: larger than 1 MiB");
  text.resize(used);
  return ParseProfile(text, path);
}

std::shared_ptr<const ViewerProfile> DefaultProfilePtr() {
  // Parsed on the first call, once even when threads call together. Should parsing throw, the next
  // call tries again.
  static const std::shared_ptr<const ViewerProfile> profile = [] {
    auto parsed = std::make_shared<ViewerProfile>(ParseProfile(kDefaultProfileText, "built-in"));
    // "built-in" serves the parser's error messages only; the finished profile has an empty
    // source.
    parsed->source.clear();
    return parsed;
  }();
  return profile;
}

const ViewerProfile& DefaultProfile() {
  // The reference outlives the pointer returned here, because the static one keeps its share until
  // the program ends.
  return *DefaultProfilePtr();
}

}  // namespace picvault

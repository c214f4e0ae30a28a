#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace picvault {

// One rewrite of a found text: every occurrence of `find`, compared without regard to letter
// case, becomes `replace`.
struct TextRewrite {
  std::string find;
  std::string replace;
  bool operator==(const TextRewrite&) const = default;
};

// What Picvault knows of a gallery viewer: how its gallery addresses are formed and how its
// pages are read. A value built once per harvest and handed to everything that forms an address
// or reads a page; nothing that reads pages reads the file it came from.
struct ViewerProfile {
  std::string name;    // shown in messages
  std::string source;  // the file it was read from; empty for the built-in one
  std::string host;    // the viewer base to use when no viewer is set; empty: none
  // Address paths, from the viewer base on: {account} stands for the account name (one path
  // segment), {marker} for a next-page marker (query text).
  std::string gallery;
  std::string next;
  std::string popular;  // empty: the viewer has no popular gallery
  std::string pod;      // the Pod account's name; empty: none
  // Patterns, and the rewrites of what they match (applied in order to each trimmed match).
  std::string photo;
  std::vector<TextRewrite> photo_rewrites;
  std::vector<TextRewrite> thumbnail_rewrites;  // none: the thumbnail is the full-size photo
  std::string next_link;                        // the last match of a page gives its marker
  std::vector<TextRewrite> next_rewrites;
  std::string empty;    // what an empty gallery's first page matches; empty: no such page
  std::string blocked;  // what a challenge or rate-limit page matches
  // "Name: value" lines: sent with every page request; with every photo request, where {page}
  // stands for the address of the page the photo was found on.
  std::vector<std::string> headers;
  std::vector<std::string> photo_headers;

  bool operator==(const ViewerProfile&) const = default;
};

// A profile that cannot be used: "FILE:LINE: what is wrong".
class EProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The profile in `text`, read from `source` (named in errors). Every pattern is compiled, every
// address form, rewrite and header checked. Throws EProfileError.
ViewerProfile ParseProfile(std::string_view text, std::string_view source);

// The profile in the file at `path`. Throws EProfileError.
ViewerProfile LoadProfile(const std::string& path);

// The profile built in: the rules the shipped default.profile holds.
const ViewerProfile& DefaultProfile();
std::shared_ptr<const ViewerProfile> DefaultProfilePtr();

// What a challenge or rate-limit page matches when a profile names nothing of its own.
extern const char kDefaultBlockedPattern[];

// The text of the shipped default.profile, as it was built in.
std::string_view DefaultProfileText();

}  // namespace picvault

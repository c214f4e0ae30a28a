/*
 * Makes a file name out of a photo's address. The last segment of the path is cut out while its
 * escapes are still in place, then decoded, cleaned and shortened, in that order. NumberedName
 * puts a number into such a name when it is taken. No state is kept between calls.
 */
#include "photos/photo_names.h"

#include "net/url_parts.h"
#include "text/utf8.h"

namespace picvault {
namespace {

constexpr std::size_t kLongest = 200;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape that is cut off or not hex stays as written: "a%20b%2" gives "a b%2".
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The path of an address as it was written (escapes kept), or the text up to a query.
std::string PathOf(std::string_view address) {
  if (const auto parts = ParseUrl(address)) return parts->path;
  return std::string(address.substr(0, address.find_first_of("?#")));
}

// Every byte that cannot stand in a file name becomes '_'; ill-formed UTF-8 too, a byte at a
// time.
std::string Sanitized(std::string_view name) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  while (p < end) {
    const Utf8Char c = DecodeUtf8Char(p, end);
    if (!c.valid) {
      out += '_';
      p += c.length;
      continue;
    }
    if (c.code_point < 32 || c.code_point == 127 ||
        (c.code_point < 128 &&
         std::string_view("/\\<>:\"|?*").find(static_cast<char>(c.code_point)) !=
             std::string_view::npos)) {
      out += '_';
    } else {
      out.append(reinterpret_cast<const char*>(p), c.length);
    }
    p += c.length;
  }
  return out;
}

// The length of the longest UTF-8-whole start of `text` of at most `bytes` bytes.
std::size_t WholeCharacters(std::string_view text, std::size_t bytes) {
  // The early return keeps text[bytes] in range. The loop then steps back over continuation bytes
  // (10xxxxxx), so a cut inside a character falls before it.
  if (bytes >= text.size()) return text.size();
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return bytes;
}

}  // namespace

std::string PhotoFileName(std::string_view address) {
  const std::string path = PathOf(address);
  // Cut before decoding: "/x/a%2Fb.jpg" has the segment "a%2Fb.jpg", which decodes to "a/b.jpg"
  // and is cleaned to "a_b.jpg". Without a '/', npos + 1 is 0 and the whole path is taken.
  std::string name = Sanitized(PercentDecoded(path.substr(path.rfind('/') + 1)));
  if (name.empty()) return "photo";
  if (name == ".") return "_";
  if (name == "..") return "__";
  if (name.size() >= 5 && name.ends_with(".part")) name.replace(name.size() - 5, 1, "_");
  if (name.size() > kLongest) {
    // An ending of more than 20 bytes, dot included, is not kept as an extension. A 300-byte name
    // ending in ".jpeg" keeps at most 195 bytes of its stem.
    const auto dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 20 ? name.substr(dot) : "";
    const std::string_view stem(name.data(), name.size() - extension.size());
    name =
        std::string(stem.substr(0, WholeCharacters(stem, kLongest - extension.size()))) + extension;
  }
  return name;
}

std::string NumberedName(std::string_view name, int n) {
  const auto dot = name.rfind('.');
  // A dot in front starts no extension: ".jpg" and 2 give ".jpg (2)".
  const std::size_t at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, at)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(at));
}

}  // namespace picvault

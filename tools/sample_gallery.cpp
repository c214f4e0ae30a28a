#include "tools/sample_gallery.h"

#include <turbojpeg.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace picvault::sample {
namespace {

// The largest page number that fits the five digits Marker keeps for it.
constexpr int kMaxPages = 99999;

// Enough for element text and double-quoted attributes, the two places PageHtml puts a name; a
// single quote passes unchanged.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr const char* kWords[] = {"golden",   "hour",   "street",  "coffee",  "morning",  "city",
                                  "lights",   "ocean",  "weekend", "friends", "summer",   "rain",
                                  "mountain", "sunset", "travel",  "film",    "portrait", "quiet"};

std::string Caption(std::uint64_t seed, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    // One step of a linear congruential generator, whose modulus is the wrap of 64-bit unsigned
    // arithmetic. The word is picked from the high bits because the low bits of such a generator
    // repeat after short cycles.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    if (i > 0) text += ' ';
    text += kWords[(seed >> 33) % std::size(kWords)];
  }
  return text;
}

}  // namespace

std::uint64_t NameHash(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (const char c : text) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed, and the hash
    // would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// Works byte by byte, so a UTF-8 letter becomes several escapes: a space gives %20, a slash %2F,
// and an e with an acute accent %C3%A9.
std::string EncodeSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A set page count is capped so that markers stay unambiguous; otherwise the hash gives 3 to 5
// pages.
int SampleGallery::Pages(std::string_view account) const {
  if (shape_.pages > 0) return std::min(shape_.pages, kMaxPages);
  return 3 + static_cast<int>(NameHash(account) % 3);
}

// Unless the shape sets a number, the result lies between 24 and 48 and holds for each page of the
// account.
int SampleGallery::Photos(std::string_view account) const {
  if (shape_.photos > 0) return shape_.photos;
  return 24 + static_cast<int>((NameHash(account) >> 8) % 25);
}

// The prefix has nine digits and the page fills the last five, so a marker has 14 digits: prefix
// 123456789 and page 2 give 12345678900002. `page` must not exceed kMaxPages, or it would spill
// into the prefix.
std::string SampleGallery::Marker(std::string_view account, int page) const {
  const std::uint64_t prefix = NameHash(account) % 900000000ULL + 100000000ULL;
  return std::to_string(prefix * 100000ULL + static_cast<std::uint64_t>(page));
}

std::optional<int> SampleGallery::PageFromMarker(std::string_view account,
                                                 std::string_view marker) const {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(marker.data(), marker.data() + marker.size(), value);
  // Refuses empty text, trailing characters and numbers too large for 64 bits.
  if (ec != std::errc() || end != marker.data() + marker.size()) return std::nullopt;
  const int page = static_cast<int>(value % 100000ULL);
  // Page 1 has no marker. Comparing the rebuilt text, not just the number, also turns down another
  // prefix and leading zeros.
  if (page < 2 || page > Pages(account) || Marker(account, page) != marker) return std::nullopt;
  return page;
}

namespace {

// One photo of the grid, its thumbnail at HOST/photos/SEGMENT/ID_6.jpg.
void AppendPhoto(std::string& html, std::string_view host, const std::string& segment,
                 const std::string& name, const std::string& id, std::uint64_t likes,
                 int comments) {
  html += "<div class=\"item\"><a href=\"/p/" + id + "/\"><img class=\"thumb\" src=\"http://" +
          std::string(host) + "/photos/" + segment + "/" + id +
          "_6.jpg\" width=\"150\" height=\"150\" alt=\"Photo by @" + name +
          "\"></a><div class=\"meta\"><span class=\"likes\">\xE2\x99\xA5 " + std::to_string(likes) +
          "</span> <span class=\"comments\">" + std::to_string(comments) +
          " comments</span></div></div>\n";
}

}  // namespace

std::string SampleGallery::PageHtml(std::string_view account, int page, std::string_view host,
                                    int fresh) const {
  const std::string name = HtmlEscaped(account);
  const std::string segment = EncodeSegment(account);
  const std::uint64_t seed = NameHash(account) ^ (static_cast<std::uint64_t>(page) << 40);
  const int photos = Photos(account);
  std::string html;
  html.reserve(static_cast<std::size_t>(shape_.page_kb) * 1024 +
               512 * static_cast<std::size_t>(photos) + 2048);
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html +=
      "<title>@" + name + " \xC2\xB7 photos \xC2\xB7 page " + std::to_string(page) + "</title>\n";
  html += "<link rel=\"stylesheet\" href=\"/static/viewer.css\">\n</head>\n<body>\n";
  html +=
      "<header class=\"top\"><a class=\"brand\" href=\"/\">Sample viewer</a>"
      "<form action=\"/search\"><input name=\"q\" placeholder=\"Search "
      "accounts\"></form></header>\n";
  html += "<section class=\"profile\">\n<h1>@" + name + "</h1>\n<p class=\"bio\">" +
          Caption(seed, 9) + "</p>\n<ul class=\"counts\"><li><b>" +
          std::to_string(Pages(account) * photos) + "</b> posts</li><li><b>" +
          std::to_string(seed % 90000 + 100) + "</b> followers</li></ul>\n</section>\n";
  html += "<div class=\"grid\">\n";
  // Photos that came since, newest first: 11-digit numbers, apart from the 10-digit ones below.
  for (int i = page == 1 ? fresh - 1 : -1; i >= 0; --i) {
    AppendPhoto(html, host, segment, name, std::to_string(20000000000ULL + i), 0, 0);
  }
  for (int i = 0; i < photos; ++i) {
    const std::string id =
        std::to_string(seed % 9000000000ULL + 1000000000ULL + static_cast<std::uint64_t>(i) * 7919);
    AppendPhoto(html, host, segment, name, id, (seed >> (i % 40)) % 5000, i * 3 % 97);
  }
  html += "</div>\n";
  if (page < Pages(account)) {
    html += "<nav class=\"pager\"><a class=\"next\" href=\"/n/" + segment +
            "/?npk=" + Marker(account, page + 1) + "\" rel=\"next\">Older photos</a></nav>\n";
  }
  // Captions as the viewer puts them below the grid, until the page has its size.
  for (std::uint64_t line = 0; html.size() < static_cast<std::size_t>(shape_.page_kb) * 1024;
       ++line) {
    html += "<p class=\"caption\" data-n=\"" + std::to_string(line) + "\">" +
            Caption(seed + line, 14) + "</p>\n";
  }
  html += "<script src=\"/static/viewer.js\"></script>\n</body>\n</html>\n";
  return html;
}

std::string SampleGallery::PageAddresses(std::string_view account, std::string_view host) const {
  const std::string base = "http://" + std::string(host);
  const std::string segment = EncodeSegment(account);
  std::string list =
      account == "popular" ? base + "/popular?vm=grid\n" : base + "/n/" + segment + "?vm=grid\n";
  // Page 1 is listed above without a marker, since PageFromMarker accepts none for it.
  for (int page = 2; page <= Pages(account); ++page) {
    list += base + "/n/" + segment + "/?npk=" + Marker(account, page) + "&vm=grid\n";
  }
  return list;
}

// The count must be above zero, as it serves as a modulus, and each picture must hold at least its
// two SOI bytes.
extern const unsigned char* const kEmbedded[];
extern const std::size_t kEmbeddedSizes[];
extern const std::size_t kEmbeddedCount;

std::string SampleGallery::Picture(std::string_view address) {
  const std::size_t which = NameHash(address) % kEmbeddedCount;
  const auto* jpeg = reinterpret_cast<const char*>(kEmbedded[which]);
  const std::string comment = "Picvault sample photo " + std::string(address.substr(0, 60000));
  // A COM length counts its own two bytes and must fit in 16 bits; the cut at 60000 keeps it to
  // 60024 at most. A 40-byte address gives 22 + 40 + 2 = 64, stored high byte first as 00 40.
  const std::size_t length = comment.size() + 2;
  // SOI, then a COM segment, then the rest of the picture as it was drawn.
  std::string picture(jpeg, 2);
  picture += '\xFF';
  picture += '\xFE';
  picture += static_cast<char>(length >> 8);
  picture += static_cast<char>(length & 0xFF);
  picture += comment;
  picture.append(jpeg + 2, kEmbeddedSizes[which] - 2);
  return picture;
}

std::string SampleGallery::Thumbnail(std::string_view address) {
  const std::uint64_t hash = NameHash(address);
  const std::size_t which = hash % kEmbeddedCount;
  // Lets both handles be released on every way out, the throws included.
  struct Free {
    void operator()(void* handle) const { tjDestroy(handle); }
  };
  const std::unique_ptr<void, Free> decoder(tjInitDecompress());
  const std::unique_ptr<void, Free> encoder(tjInitCompress());
  if (!decoder || !encoder) throw std::runtime_error("cannot start turbojpeg");
  int width = 0, height = 0, subsampling = 0, colours = 0;
  auto* jpeg = const_cast<unsigned char*>(kEmbedded[which]);
  const auto size = static_cast<unsigned long>(kEmbeddedSizes[which]);
  if (tjDecompressHeader3(decoder.get(), jpeg, size, &width, &height, &subsampling, &colours) !=
      0) {
    throw std::runtime_error(tjGetErrorStr2(decoder.get()));
  }
  // Rows are packed at three bytes a pixel, which is what the pitch of 0 in the calls below means.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  if (tjDecompress2(decoder.get(), jpeg, size, rgb.data(), width, 0, height, TJPF_RGB, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(decoder.get()));
  }
  // The colours turned round the grey axis by an angle of the hash's, lighter or darker by
  // another part of it, and the picture mirrored by one of its bits.
  const double angle = static_cast<double>((hash >> 8) % 360) * 3.14159265358979 / 180.0;
  const double c = std::cos(angle), s = std::sin(angle);
  const double k = 1.0 / 3.0, r3 = std::sqrt(k);
  // Rotation about the grey axis. Each row sums to 1, so grey pixels keep their hue-free look at
  // any angle. At 0 degrees this is the identity; at 120 degrees c is -0.5 and red moves to green,
  // green to blue and blue to red.
  const double m[3][3] = {{c + (1 - c) * k, k * (1 - c) - r3 * s, k * (1 - c) + r3 * s},
                          {k * (1 - c) + r3 * s, c + k * (1 - c), k * (1 - c) - r3 * s},
                          {k * (1 - c) - r3 * s, k * (1 - c) + r3 * s, c + k * (1 - c)}};
  // A factor from 0.75 to 1.24.
  const double light = 0.75 + static_cast<double>((hash >> 20) % 50) / 100.0;
  const bool mirrored = (hash >> 30) & 1;
  // A second buffer, because mirroring in place would overwrite pixels not yet read.
  std::vector<unsigned char> out(rgb.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      const int to_x = mirrored ? width - 1 - x : x;
      unsigned char* q = &out[(static_cast<std::size_t>(y) * width + to_x) * 3];
      for (int channel = 0; channel < 3; ++channel) {
        const double v =
            (m[channel][0] * p[0] + m[channel][1] * p[1] + m[channel][2] * p[2]) * light;
        // Rotation and lightening can leave the range 0 to 255, and converting such a value to
        // unsigned char would be undefined.
        q[channel] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  // A null buffer makes TurboJPEG allocate the output, which must go back through tjFree once it
  // is copied.
  unsigned char* encoded = nullptr;
  unsigned long encoded_size = 0;
  if (tjCompress2(encoder.get(), out.data(), width, 0, height, TJPF_RGB, &encoded, &encoded_size,
                  TJSAMP_420, 80, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(encoder.get()));
  }
  std::string thumbnail(reinterpret_cast<const char*>(encoded), encoded_size);
  tjFree(encoded);
  return thumbnail;
}

}  // namespace picvault::sample

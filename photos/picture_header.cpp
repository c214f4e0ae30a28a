/*
 * Tells a picture's format from its first bytes and reads its size and decoding traits without
 * decoding it. ReadPictureHeader asks FormatOf for the format and hands the same bytes to that
 * format's reader, which fills in the one PictureHeader. A reader that finds data cut short or
 * impossible returns early, and fields it has not reached keep their defaults. The byte helpers do
 * not check bounds, so the readers test lengths before using them. WhatTheBytesAre stands apart:
 * it words a message about bytes and fills in no header.
 */
#include "photos/picture_header.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace picvault {

namespace {

std::uint8_t At(std::string_view b, std::size_t i) {
  // Without the cast, a byte of 0x80 or more would turn negative where char is signed and spoil
  // the shifts and comparisons.
  return static_cast<std::uint8_t>(b[i]);
}
std::uint32_t Be16(std::string_view b, std::size_t i) {
  return At(b, i) << 8 | At(b, i + 1);
}
std::uint32_t Le16(std::string_view b, std::size_t i) {
  return At(b, i) | At(b, i + 1) << 8;
}
std::uint32_t Le24(std::string_view b, std::size_t i) {
  return Le16(b, i) | At(b, i + 2) << 16;
}
std::uint32_t Le32(std::string_view b, std::size_t i) {
  // The top byte is made unsigned before the shift: as an int, 0x80 or more would be shifted into
  // the sign bit.
  return Le24(b, i) | std::uint32_t{At(b, i + 3)} << 24;
}
std::uint32_t Be32(std::string_view b, std::size_t i) {
  return Be16(b, i) << 16 | Be16(b, i + 2);
}

bool IsStartOfFrame(std::uint8_t marker) {
  // C0-CF, except DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers up to the first scan: the frame's size and components from its start of
// frame, and whether the first scan holds every component.
void ReadJpeg(std::string_view b, PictureHeader& header) {
  struct Component {
    std::uint32_t h, v;
  };
  // The component count is a single byte, so 255 entries always suffice.
  std::array<Component, 255> components{};
  std::uint32_t count = 0;
  bool frame = false;
  std::size_t pos = 2;
  while (pos < b.size()) {
    if (At(b, pos) != 0xFF) {  // stray bytes before a marker, which decoders skip too
      ++pos;
      continue;
    }
    while (pos < b.size() && At(b, pos) == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) break;
    const std::uint8_t marker = At(b, pos++);
    // These markers stand alone, with no length after them; reading one would take the next marker
    // for a length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || pos + 2 > b.size()) break;
    const std::uint32_t length = Be16(b, pos);
    // The length counts its own two bytes; a smaller value would make length - 2 wrap around.
    if (length < 2) return;
    // substr stops at the end of the bytes, so a segment cut short is shorter than its length
    // says, and its size must be tested before use.
    const std::string_view segment = b.substr(pos + 2, length - 2);
    if (IsStartOfFrame(marker) && !frame) {
      if (segment.size() < 6) return;
      const std::uint32_t height = Be16(segment, 1), width = Be16(segment, 3);
      count = At(segment, 5);
      if (count == 0 || segment.size() < 6 + 3 * std::size_t{count}) return;
      for (std::uint32_t c = 0; c < count; ++c) {
        // Each component takes three bytes, with the sampling factors in the second: 0x21 gives h
        // = 2 and v = 1.
        const std::uint8_t sampling = At(segment, 6 + 3 * c + 1);
        components[c] = {std::uint32_t{sampling} >> 4, std::uint32_t{sampling} & 0xF};
        // A factor of 0 would be a division by zero in the block count below.
        if (components[c].h == 0 || components[c].v == 0) return;
      }
      frame = true;
      header.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      header.all_coefficients = header.progressive;
      // A height of 0 is given later (a DNL marker), which decoders refuse: no size.
      header.width = width;
      header.height = height;
    } else if (marker == 0xDA) {
      // The first scan: one that does not hold every component is followed by others, and the
      // decoder holds the whole picture's coefficients until the last.
      if (frame && !segment.empty() && At(segment, 0) < count) header.all_coefficients = true;
      // Compressed data follows, and nothing wanted here comes after it.
      break;
    }
    // pos still stands on the length field, which counts itself, so this lands just past the
    // segment.
    pos += length;
  }
  if (!frame || !header.HasSize()) {
    header.width = header.height = 0;
    return;
  }
  std::uint32_t hmax = 1, vmax = 1;
  for (std::uint32_t c = 0; c < count; ++c) {
    hmax = std::max(hmax, components[c].h);
    vmax = std::max(vmax, components[c].v);
  }
  // Each component's blocks of 64 coefficients, padded to whole groups of its sampling factors.
  const auto blocks = [](std::uint64_t samples, std::uint32_t factor, std::uint32_t max) {
    // Rounds up twice: to whole blocks of 8 samples, then to a multiple of the factor. For 100
    // samples and a max of 2, factor 2 gives 13 blocks, padded to 14, and factor 1 gives 7.
    const std::uint64_t n = (samples * factor + 8 * max - 1) / (8 * max);
    return (n + factor - 1) / factor * factor;
  };
  for (std::uint32_t c = 0; c < count; ++c) {
    header.coefficient_bytes += blocks(header.width, components[c].h, hmax) *
                                blocks(header.height, components[c].v, vmax) * 64 * 2;
  }
}

void ReadPng(std::string_view b, PictureHeader& header) {
  // 29 bytes are the signature (8), the chunk's length and name (4 each) and the 13 bytes of IHDR.
  if (b.size() < 29 || b.substr(12, 4) != "IHDR") return;
  const std::uint32_t width = Be32(b, 16), height = Be32(b, 20);
  // PNG allows sizes only up to 2^31 - 1.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return;
  header.width = width;
  header.height = height;
  header.bit_depth = At(b, 24);
}

void ReadGif(std::string_view b, PictureHeader& header) {
  if (b.size() < 13) return;
  std::uint32_t width = Le16(b, 6), height = Le16(b, 8);
  // The first frame may reach past the logical screen; it is decoded whole.
  std::size_t pos = 13;
  // The table holds 3-byte colours, 2^(n+1) of them: n = 7 gives 3 << 8 = 768 bytes.
  if (At(b, 10) & 0x80) pos += std::size_t{3} << ((At(b, 10) & 7) + 1);  // global colours
  while (pos < b.size()) {
    const std::uint8_t block = At(b, pos);
    if (block == 0x21) {  // an extension: its label, then sub-blocks up to an empty one
      pos += 2;
      while (pos < b.size() && At(b, pos) != 0) pos += At(b, pos) + std::size_t{1};
      ++pos;
    } else if (block == 0x2C && pos + 9 <= b.size()) {
      // Left edge plus width: a frame 90 wide at 20 on a screen 100 wide gives 110. The sum is
      // 32-bit, so two 16-bit values cannot overflow it.
      width = std::max(width, Le16(b, pos + 1) + Le16(b, pos + 5));
      height = std::max(height, Le16(b, pos + 3) + Le16(b, pos + 7));
      break;
    } else {
      // Anything else ends the walk, and the logical screen's size stands.
      break;
    }
  }
  header.width = width;
  header.height = height;
}

void ReadWebp(std::string_view b, PictureHeader& header) {
  // Chunk data starts at byte 20, and the readings below reach up to its tenth byte.
  if (b.size() < 30) return;
  const std::string_view chunk = b.substr(12, 4);
  const std::string_view data = b.substr(20);
  if (chunk == "VP8 ") {
    if (At(data, 3) != 0x9D || At(data, 4) != 0x01 || At(data, 5) != 0x2A) return;
    // The low 14 bits are the size; the upper two are a scaling hint.
    header.width = Le16(data, 6) & 0x3FFF;
    header.height = Le16(data, 8) & 0x3FFF;
  } else if (chunk == "VP8L") {
    if (At(data, 0) != 0x2F) return;
    const std::uint32_t bits = Le32(data, 1);
    // Sizes are stored less one, width in the low 14 bits and height in the next 14: a stored 799
    // means 800.
    header.width = (bits & 0x3FFF) + 1;
    header.height = ((bits >> 14) & 0x3FFF) + 1;
    header.lossless = true;
  } else if (chunk == "VP8X") {
    header.animated = (At(data, 0) & 0x02) != 0;
    header.width = Le24(data, 4) + 1;
    header.height = Le24(data, 7) + 1;
  }
}

}  // namespace

PictureFormat FormatOf(std::string_view b) {
  if (b.starts_with("\xFF\xD8\xFF")) return PictureFormat::kJpeg;
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return PictureFormat::kPng;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return PictureFormat::kGif;
  // Other kinds of file start with RIFF too, so the name at byte 8 decides. The size test also
  // keeps substr from throwing.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    return PictureFormat::kWebp;
  }
  return PictureFormat::kNone;
}

PictureHeader ReadPictureHeader(std::string_view bytes) {
  PictureHeader header;
  header.format = FormatOf(bytes);
  switch (header.format) {
    case PictureFormat::kJpeg:
      ReadJpeg(bytes, header);
      break;
    case PictureFormat::kPng:
      ReadPng(bytes, header);
      break;
    case PictureFormat::kGif:
      ReadGif(bytes, header);
      break;
    case PictureFormat::kWebp:
      ReadWebp(bytes, header);
      break;
    case PictureFormat::kNone:
      break;
  }
  // Half a size counts as none: 0 x 50 becomes 0 x 0.
  if (!header.HasSize()) header.width = header.height = 0;
  return header;
}

std::string FormatName(const PictureHeader& header) {
  switch (header.format) {
    case PictureFormat::kJpeg:
      return header.progressive ? "progressive JPEG" : "JPEG";
    case PictureFormat::kPng:
      return "PNG";
    case PictureFormat::kGif:
      return "GIF";
    case PictureFormat::kWebp:
      return "WebP";
    case PictureFormat::kNone:
      break;
  }
  return "no picture";
}

std::string WhatTheBytesAre(std::string_view b) {
  if (b.empty()) return "no bytes at all";
  struct Known {
    std::string_view start;
    const char* name;
  };
  using namespace std::string_view_literals;  // the starts hold NUL bytes
  static constexpr Known kKnown[] = {
      {"BM"sv, "BMP"},
      {"II*\0"sv, "TIFF"},
      {"MM\0*"sv, "TIFF"},
      {"\0\0\1\0"sv, "ICO"},
      {"%PDF"sv, "PDF"},
      {"\xFF\x0A"sv, "JPEG XL"},
      {"\0\0\0\x0CJXL "sv, "JPEG XL"},
      {"8BPS"sv, "Photoshop"},
      {"qoif"sv, "QOI"},
  };
  // Runs before the text test, so text that happens to begin with "BM" is called BMP.
  for (const Known& known : kKnown) {
    if (b.starts_with(known.start)) return known.name;
  }
  // An ISO media file opens with a 4-byte box size, then "ftyp" and its main brand.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    const std::string_view brand = b.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "AVIF";
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "HEIF";
    return "a video or other ISO media file";
  }
  const std::string_view start = b.substr(0, 256);
  const bool text = std::none_of(start.begin(), start.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 counts as text; a NUL or another control character does
    // not.
    return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F;
  });
  if (text) {
    std::string shown;
    // Line ends and tabs become spaces, which keeps the message on one line.
    for (char c : b.substr(0, 40)) shown += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (start.find("<svg") != std::string_view::npos) return "SVG";
    // Only what is plainly ASCII is quoted: the rest of a message is no place for raw bytes.
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; },
        '?');
    return "text (\"" + shown + (b.size() > 40 ? "...\")" : "\")");
  }
  std::string hex = "data beginning";
  for (char c : b.substr(0, 8)) {
    // Room for a space, two digits and the closing NUL.
    char digits[4];
    std::snprintf(digits, sizeof digits, " %02X", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

}  // namespace picvault

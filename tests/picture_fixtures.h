#pragma once

// Headers of pictures, made byte by byte: what a viewer may serve, however large it claims to be.

#include <initializer_list>
#include <string>

namespace picvault::testing {

inline std::string Be16(unsigned v) {
  return {char(v >> 8), char(v & 0xFF)};
}

// A JPEG's markers up to its first scan: a start of frame `sof` of `width` x `height` with
// components of the given sampling factors (0xHV), and a first scan of `in_scan` of them.
inline std::string JpegHeader(unsigned char sof, unsigned width, unsigned height,
                              std::initializer_list<unsigned char> sampling, unsigned in_scan) {
  std::string frame = std::string(1, 8) + Be16(height) + Be16(width) + char(sampling.size());
  char id = 1;
  for (unsigned char hv : sampling) frame += std::string{id++, char(hv), 0};
  std::string scan(1, char(in_scan));
  for (unsigned c = 0; c < in_scan; ++c) scan += std::string{char(c + 1), 0};
  scan += std::string{0, 63, 0};
  return "\xFF\xD8"
         "\xFF\xE0" +
         Be16(6) + "JFIF" + "\xFF" + char(sof) + Be16(frame.size() + 2) + frame + "\xFF\xDA" +
         Be16(scan.size() + 2) + scan + "\x12\x34";
}

inline std::string Be32(unsigned v) {
  return Be16(v >> 16) + Be16(v & 0xFFFF);
}

inline std::string PngHeader(unsigned width, unsigned height, int depth) {
  return std::string("\x89PNG\r\n\x1A\n") + Be32(13) + "IHDR" + Be32(width) + Be32(height) +
         char(depth) + std::string("\x02\x00\x00\x00", 4) + "crc!";
}

inline std::string Le(unsigned v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

inline std::string Webp(const std::string& chunk, const std::string& data) {
  return "RIFF" + Le(4 + 8 + data.size(), 4) + "WEBP" + chunk + Le(data.size(), 4) + data;
}

}  // namespace picvault::testing

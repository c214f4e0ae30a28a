#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace picvault {

// The kinds of picture Picvault shows, told by their first bytes: never by an address or a
// Content-Type, which a viewer may get wrong or lie about.
enum class PictureFormat { kNone, kJpeg, kPng, kWebp, kGif };

PictureFormat FormatOf(std::string_view first_bytes);

// What a picture's header says, read without decoding anything: enough to tell what decoding it
// will take before a decoder is asked.
struct PictureHeader {
  PictureFormat format = PictureFormat::kNone;
  std::uint32_t width = 0, height = 0;  // 0 x 0: the header holds no size
  // JPEG: progressive. Such a picture, and one whose components come in scans of their own, is
  // decoded with every coefficient of the whole picture held at once, whatever size it is
  // decoded to; `coefficient_bytes` is what they take (the decoder's two bytes a coefficient,
  // each component padded as the decoder pads it).
  bool progressive = false;
  bool all_coefficients = false;
  std::uint64_t coefficient_bytes = 0;
  int bit_depth = 8;      // PNG: bits a channel
  bool lossless = false;  // WebP: VP8L
  bool animated = false;  // GIF, WebP: more than one frame may follow; the first is shown

  bool HasSize() const { return width > 0 && height > 0; }
};

// Reads the header at the start of `bytes`. A format of kNone when the first bytes are of no
// picture Picvault shows; no size when the header is cut short or makes no sense.
PictureHeader ReadPictureHeader(std::string_view bytes);

// "progressive JPEG", "JPEG", "PNG", "WebP", "GIF".
std::string FormatName(const PictureHeader& header);

// What bytes that are no picture Picvault shows look like, for a message: a format that a
// viewer may serve by mistake ("TIFF", "BMP", "AVIF or HEIF", ...), "text" when they read as
// text (an error page), else their first bytes in hex.
std::string WhatTheBytesAre(std::string_view bytes);

}  // namespace picvault

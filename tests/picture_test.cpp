// Pictures as the grid takes them: what their headers say, what decoding them will cost, and
// the one budget every decoding fits in; only the formats Picvault shows reach a decoder.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "grid/picture_decoding.h"
#include "photos/picture_header.h"
#include "tests/picture_fixtures.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The smallest GIF: one white pixel.
const std::string kGif1x1(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00!\xF9\x04\x01\x00\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);

TEST(PictureHeader, FormatSizeAndWhatDecodingTakesFromTheFirstBytes) {
  struct Row {
    const char* name;
    std::string bytes;
    PictureFormat format;
    unsigned width, height;
    bool progressive, all_coefficients;
    std::uint64_t coefficient_bytes;  // when all are held
  };
  // 600 x 600 in 4:2:0: 76 x 76 luma blocks (padded to pairs), 38 x 38 of each chroma.
  const std::uint64_t k420 = (76 * 76 + 2 * 38 * 38) * 128;
  const Row rows[] = {
      {"baseline JPEG", JpegHeader(0xC0, 600, 600, {0x22, 0x11, 0x11}, 3), PictureFormat::kJpeg,
       600, 600, false, false, k420},
      {"progressive JPEG", JpegHeader(0xC2, 600, 600, {0x22, 0x11, 0x11}, 1), PictureFormat::kJpeg,
       600, 600, true, true, k420},
      {"JPEG whose components come in scans of their own",
       JpegHeader(0xC1, 600, 600, {0x22, 0x11, 0x11}, 1), PictureFormat::kJpeg, 600, 600, false,
       true, k420},
      {"grey JPEG", JpegHeader(0xC0, 9, 17, {0x11}, 1), PictureFormat::kJpeg, 9, 17, false, false,
       2 * 3 * 128},
      {"JPEG whose height comes later", JpegHeader(0xC0, 600, 0, {0x11}, 1), PictureFormat::kJpeg,
       0, 0, false, false, 0},
      {"JPEG cut inside its frame", JpegHeader(0xC2, 600, 600, {0x22, 0x11, 0x11}, 1).substr(0, 25),
       PictureFormat::kJpeg, 0, 0, false, false, 0},
      {"PNG", PngHeader(30000, 30000, 8), PictureFormat::kPng, 30000, 30000, false, false, 0},
      {"PNG cut short", PngHeader(300, 300, 8).substr(0, 20), PictureFormat::kPng, 0, 0, false,
       false, 0},
      {"GIF", kGif1x1, PictureFormat::kGif, 1, 1, false, false, 0},
      {"GIF whose frame reaches past its screen",
       kGif1x1.substr(0, 6) + Le(10, 2) + Le(10, 2) + std::string(3, '\0') + "," + Le(5, 2) +
           Le(5, 2) + Le(20, 2) + Le(30, 2) + std::string(1, '\0'),
       PictureFormat::kGif, 25, 35, false, false, 0},
      {"lossy WebP",
       Webp("VP8 ", std::string("\x10\x02\x00\x9D\x01\x2A", 6) + Le(640, 2) + Le(480, 2) + "....."),
       PictureFormat::kWebp, 640, 480, false, false, 0},
      {"lossless WebP", Webp("VP8L", "\x2F" + Le(639 | (479u << 14), 4) + "........."),
       PictureFormat::kWebp, 640, 480, false, false, 0},
      {"extended WebP",
       Webp("VP8X", std::string("\x02\0\0\0", 4) + Le(16383, 3) + Le(9, 3) + "..."),
       PictureFormat::kWebp, 16384, 10, false, false, 0},
      {"BMP", "BM\x36\x00\x00\x00", PictureFormat::kNone, 0, 0, false, false, 0},
      {"an error page", "<!DOCTYPE html><title>Not found</title>", PictureFormat::kNone, 0, 0,
       false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PictureHeader header = ReadPictureHeader(row.bytes);
    EXPECT_EQ(header.format, row.format);
    EXPECT_EQ(header.width, row.width);
    EXPECT_EQ(header.height, row.height);
    EXPECT_EQ(header.progressive, row.progressive);
    EXPECT_EQ(header.all_coefficients, row.all_coefficients);
    if (header.HasSize() && row.format == PictureFormat::kJpeg) {
      EXPECT_EQ(header.coefficient_bytes, row.coefficient_bytes);
    }
  }
  EXPECT_EQ(WhatTheBytesAre("BM\x36\x00"), "BMP");
  EXPECT_EQ(WhatTheBytesAre(std::string("II*\0rest", 8)), "TIFF");
  EXPECT_EQ(WhatTheBytesAre("<html>\n<p>gone</p></html>"), "text (\"<html> <p>gone</p></html>\")");
  EXPECT_EQ(WhatTheBytesAre(std::string("\0\x01\x02\x03", 4)), "data beginning 00 01 02 03");
}

QByteArray Encoded(QSize size, const char* format, bool progressive = false) {
  QImage picture(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) picture.setPixel(x, y, qRgb(x * 7, y * 3, x ^ y));
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setProgressiveScanWrite(progressive);
  EXPECT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
  return buffer.data();
}

// Each picture is decoded or refused by what its header says before any decoder runs: a
// progressive JPEG's coefficients of the whole picture count, a baseline one decoded at 1/8
// costs little; formats Picvault does not show reach no decoder, whatever Qt could read.
TEST(DecodePicture, WithinTheBudgetOrRefusedSayingWhy) {
  DecodingBudget budget(2 << 20);
  struct Row {
    const char* name;
    QByteArray bytes;
    QString error;  // empty: decoded
  };
  QByteArray huge_png = Encoded({16, 16}, "png");
  huge_png.replace(16, 8, QByteArray::fromStdString(Be32(65000) + Be32(65000)));
  const Row rows[] = {
      {"baseline JPEG", Encoded({1000, 1000}, "jpeg"), ""},
      {"progressive JPEG", Encoded({1000, 1000}, "jpeg", true),
       "too large to show here: 1000 x 1000, progressive JPEG"},
      {"small progressive JPEG", Encoded({300, 300}, "jpeg", true), ""},
      {"PNG", Encoded({500, 500}, "png"), ""},
      {"large PNG", Encoded({1000, 1000}, "png"), "too large to show here: 1000 x 1000, PNG"},
      {"PNG claiming 65000 x 65000", huge_png, "too large to show here: 65000 x 65000, PNG"},
      {"WebP", Encoded({500, 500}, "webp"), ""},
      {"GIF", QByteArray::fromStdString(kGif1x1), ""},
      {"TIFF, which Qt reads", Encoded({50, 50}, "tiff"), "not a picture Picvault shows: TIFF"},
      {"BMP, which Qt reads", Encoded({50, 50}, "bmp"), "not a picture Picvault shows: BMP"},
      {"an error page", "<html>Not found</html>",
       "not a picture Picvault shows: text (\"<html>Not found</html>\")"},
      {"JPEG without a frame", "\xFF\xD8\xFF\xE0 garbage",
       "not a picture: JPEG header without a size"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QString error;
    const QImage picture = DecodePicture(row.bytes, QSize(80, 80), false, &error, nullptr, &budget);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(picture.isNull(), !row.error.isEmpty());
    EXPECT_EQ(budget.InUse(), 0u);
  }
  // Cut short inside its data: decoded as far as it goes or refused, nothing more.
  const QByteArray jpeg = Encoded({400, 400}, "jpeg", true);
  QString error;
  DecodePicture(jpeg.left(jpeg.size() / 3), QSize(80, 80), false, &error, nullptr, &budget);
  EXPECT_EQ(budget.InUse(), 0u);
}

// Large decodings asked for from many threads at once each take their turn on the one thread
// for them, and each gives what it would alone.
TEST(DecodePicture, LargeDecodingsFromManyThreadsAtOnce) {
  const QByteArray jpeg = Encoded({1600, 1600}, "jpeg", true);  // about 8 MB to decode
  DecodingBudget budget(kDecodingBudgetBytes);
  QString error;
  const QImage alone = DecodePicture(jpeg, QSize(80, 80), false, &error, nullptr, &budget);
  ASSERT_FALSE(alone.isNull()) << error.toStdString();
  std::vector<std::future<QImage>> decodings;
  for (int i = 0; i < 6; ++i) {
    decodings.push_back(std::async(std::launch::async, [&] {
      QString why;
      return DecodePicture(jpeg, QSize(80, 80), false, &why, nullptr, &budget);
    }));
  }
  for (auto& decoding : decodings) EXPECT_EQ(decoding.get(), alone);
  EXPECT_EQ(budget.InUse(), 0u);
}

// A decoding waits until its cost fits beside the others, in the order they asked, and gives
// up when stopped first.
TEST(DecodingBudget, WaitsInTurnUntilItFits) {
  DecodingBudget budget(100);
  DecodingBudget::Share first;
  ASSERT_TRUE(budget.Take(60, {}, &first));
  auto second = std::async(std::launch::async, [&] {
    DecodingBudget::Share share;
    return budget.Take(60, {}, &share);
  });
  while (budget.Waiting() < 1) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(second.wait_for(20ms), std::future_status::timeout);
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] {
    DecodingBudget::Share share;
    return budget.Take(10, stop.get_token(), &share);  // fits, but waits its turn
  });
  while (budget.Waiting() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
  first = {};
  EXPECT_TRUE(second.get());
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace picvault

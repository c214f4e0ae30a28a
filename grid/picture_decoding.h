#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

#include "photos/picture_header.h"

namespace picvault {

// What the decodings under way may take at once, decoders' own buffers included: a 24-megapixel
// progressive JPEG (about 72 MB of coefficients) decodes alone; a 9000 x 9000 one (243 MB) is
// never decoded here.
inline constexpr std::uint64_t kDecodingBudgetBytes = 96ull << 20;

// Decodings that take at least this much run one at a time on one thread of the process. What
// a thread frees stays with the heap the allocator gave that thread, and is not handed back to
// the system while the heap is in use: large decodings spread over a thread a processor would
// leave each thread's heap holding the largest it ever ran, many times the budget in all. On
// one thread, what they leave is at most one decoding's worth. A thumbnail takes well under a
// megabyte, a 24-megapixel baseline JPEG decoded to a cell about 3.5 MB: those decode at once.
inline constexpr std::uint64_t kLargeDecodingBytes = 4ull << 20;

// The memory decodings may take, shared by everything that decodes pictures: a decoding begins
// once what it will take fits beside the decodings under way, in the order they asked.
class DecodingBudget {
 public:
  explicit DecodingBudget(std::uint64_t bytes = kDecodingBudgetBytes) : bytes_(bytes) {}
  DecodingBudget(const DecodingBudget&) = delete;
  DecodingBudget& operator=(const DecodingBudget&) = delete;

  // The process's one budget, for the grid and its viewer pane.
  static DecodingBudget& Shared();

  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t InUse() const;
  std::size_t Waiting() const;  // decodings waiting for their turn

  // A share of the budget, given back when it goes.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share();

   private:
    friend class DecodingBudget;
    Share(DecodingBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodingBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` (no more than Bytes()) fits; false, with nothing taken, when `stop` is
  // asked for first.
  bool Take(std::uint64_t bytes, std::stop_token stop, Share* share);

 private:
  void Give(std::uint64_t bytes);

  const std::uint64_t bytes_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t in_use_ = 0;
  std::uint64_t next_ticket_ = 0;      // handed to each Take in turn
  std::deque<std::uint64_t> waiting_;  // tickets in the order they asked
};

// The size a picture of `full` size is decoded to so that it covers `size` (cut to it after), or
// with `fit`, fits inside it; never larger than the picture itself.
QSize DecodedSize(QSize full, QSize size, bool fit);

// What decoding a picture of `header` to `size` (as DecodedSize, then cut) will take: the
// picture made, what the decoder makes on the way (a JPEG's picture at the 1/8 step it decodes
// at, another format's whole picture) and the decoder's own buffers (a progressive JPEG's
// coefficients of the whole picture).
std::uint64_t DecodingCost(const PictureHeader& header, QSize size, bool fit);

// A new picture whose memory is provided at once, not a page fault a page as it is written.
QImage NewPicture(QSize size, QImage::Format format);

// A picture decoded at the size it is shown at: scaled while it is decoded (a JPEG decodes at
// 1/2, 1/4 or 1/8 of its size directly) so that it covers `size`, then cut to it, centred; with
// `fit`, scaled to fit inside it instead. Only JPEG, PNG, WebP and GIF (its first frame) are
// decoded, told by their first bytes; nothing else is handed to a decoder. A picture is decoded
// only once its cost fits `budget` beside the other decodings (the shared one when null), and
// never when it alone exceeds it. A null image, with the reason in `error`, when the bytes are
// not such a picture, cost too much, or `stop` was asked for while waiting. A large decoding
// (kLargeDecodingBytes) runs on the process's one thread for them, the caller waiting. `ready`,
// when given and of the size and format the picture decodes to, is decoded into (its memory already
// in use, so not paid for again) and left null.
QImage DecodePicture(const QByteArray& bytes, QSize size, bool fit, QString* error,
                     QImage* ready = nullptr, DecodingBudget* budget = nullptr,
                     std::stop_token stop = {});

}  // namespace picvault

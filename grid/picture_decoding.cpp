#include "grid/picture_decoding.h"

#include <QBuffer>
#include <QImageReader>

#include "photos/photo_saver.h"
#include "store/memory_reuse.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace picvault {

DecodingBudget& DecodingBudget::Shared() {
  static DecodingBudget budget;
  return budget;
}

std::uint64_t DecodingBudget::InUse() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t DecodingBudget::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

bool DecodingBudget::Take(std::uint64_t bytes, std::stop_token stop, Share* share) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // In turn, so that a large decoding is not passed over for ever by small ones.
  const bool fits = changed_.wait(
      lock, stop, [&] { return waiting_.front() == ticket && in_use_ + bytes <= bytes_; });
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
  if (!fits) {
    lock.unlock();
    changed_.notify_all();  // the next in turn may fit now
    return false;
  }
  in_use_ += bytes;
  lock.unlock();
  changed_.notify_all();
  *share = Share(this, bytes);
  return true;
}

void DecodingBudget::Give(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
  }
  changed_.notify_all();
}

DecodingBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DecodingBudget::Share& DecodingBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->Give(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

DecodingBudget::Share::~Share() {
  if (budget_) budget_->Give(bytes_);
}

QSize DecodedSize(QSize full, QSize size, bool fit) {
  QSize scaled = full.scaled(size, fit ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
  if (scaled.width() > full.width() || scaled.height() > full.height()) scaled = full;
  return scaled.expandedTo({1, 1});
}

std::uint64_t DecodingCost(const PictureHeader& header, QSize size, bool fit) {
  const std::uint64_t w = header.width, h = header.height;
  const QSize full(static_cast<int>(std::min<std::uint64_t>(w, INT32_MAX)),
                   static_cast<int>(std::min<std::uint64_t>(h, INT32_MAX)));
  const QSize scaled = DecodedSize(full, size, fit);
  const QSize out = fit ? scaled : scaled.boundedTo(size);
  const auto pixels = [](QSize s) { return std::uint64_t(s.width()) * std::uint64_t(s.height()); };
  // The picture made, the scaled one it may be cut from, and a turned copy (a photo's
  // orientation), four bytes a pixel.
  std::uint64_t cost = 4 * (2 * pixels(out) + pixels(scaled));
  switch (header.format) {
    case PictureFormat::kJpeg: {
      // The decoder makes the picture at the smallest n/8 of its size that still covers the
      // size asked for, and scales that; rows of samples on the way.
      const double f = std::min(double(w) / scaled.width(), double(h) / scaled.height());
      const std::uint64_t n = std::clamp<std::uint64_t>(
          static_cast<std::uint64_t>(std::ceil(8.0 / std::max(f, 1e-9))), 1, 8);
      cost += 4 * ((w * n + 7) / 8) * ((h * n + 7) / 8) + 64 * w;
      if (header.all_coefficients) cost += header.coefficient_bytes;
      break;
    }
    case PictureFormat::kPng:
      // Read whole before it is scaled (an interlaced or grey one always), 16-bit channels kept.
      cost += w * h * (header.bit_depth > 8 ? 8 : 4);
      break;
    case PictureFormat::kGif:
      cost += w * h * 4;
      break;
    case PictureFormat::kWebp:
      // Decoded whole; a lossless one through a picture of its own, an animated one onto its
      // canvas.
      cost += w * h * ((header.lossless ? 8 : 4) + (header.animated ? 4 : 0));
      break;
    case PictureFormat::kNone:
      break;
  }
  return cost;
}

// A new picture whose memory the system provides in one call, rather than a page fault a page
// as it is first written (a trap each, which a virtual machine makes dear). Where the call is
// missing, the pages come as they are written.
QImage NewPicture(QSize size, QImage::Format format) {
  QImage picture(size, format);
  PopulateMemory(picture.bits(), static_cast<std::size_t>(picture.sizeInBytes()));
  return picture;
}

namespace {

const char* ReaderFormat(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg:
      return "jpeg";
    case PictureFormat::kPng:
      return "png";
    case PictureFormat::kGif:
      return "gif";
    case PictureFormat::kWebp:
      return "webp";
    case PictureFormat::kNone:
      break;
  }
  return "";
}

QImage Refused(QString* error, const QString& why) {
  if (error) *error = why;
  return {};
}

QImage TooLarge(QString* error, const PictureHeader& header) {
  return Refused(error, QString("too large to show here: %1 x %2, %3")
                            .arg(header.width)
                            .arg(header.height)
                            .arg(QString::fromStdString(FormatName(header))));
}

// The decoding itself, once the header said what it takes: the decoder, its turn in the budget
// and the picture.
QImage Decode(const QByteArray& bytes, PictureHeader header, std::uint64_t cost, QSize size,
              bool fit, QString* error, QImage* ready, DecodingBudget* budget,
              std::stop_token stop) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  // Only the decoder of the format the first bytes tell, never one guessed from the content.
  QImageReader reader(&buffer, ReaderFormat(header.format));
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(true);
  // The reader's own bound on the picture it makes follows the budget.
  reader.setAllocationLimit(static_cast<int>(std::max<std::uint64_t>(1, budget->Bytes() >> 20)));
  const QSize full = reader.size();
  if (!full.isValid() || full.isEmpty())
    return Refused(error, "not a picture: " + reader.errorString());
  // Should the decoder find a larger size than the header seemed to say, that size counts.
  if (std::uint64_t(full.width()) * std::uint64_t(full.height()) >
      std::uint64_t(header.width) * header.height) {
    header.width = static_cast<std::uint32_t>(full.width());
    header.height = static_cast<std::uint32_t>(full.height());
    cost = DecodingCost(header, size, fit);
    if (cost > budget->Bytes()) return TooLarge(error, header);
  }
  DecodingBudget::Share share;
  if (!budget->Take(cost, stop, &share)) return Refused(error, "stopped");

  const QSize scaled = DecodedSize(full, size, fit);
  reader.setScaledSize(scaled);
  QSize out = scaled;
  if (!fit && (scaled.width() > size.width() || scaled.height() > size.height())) {
    // Cut to the cell, centred: a JPEG is cut while it is decoded, other pictures after.
    out = scaled.boundedTo(size);
    reader.setScaledClipRect(QRect(
        QPoint((scaled.width() - out.width()) / 2, (scaled.height() - out.height()) / 2), out));
  }
  // Decoded into a picture made here (or the ready one) when the reader scales and cuts as it
  // decodes, so that what it makes is that picture.
  QImage picture;
  const QImage::Format format = reader.imageFormat();
  if (format != QImage::Format_Invalid &&
      (scaled == full || reader.supportsOption(QImageIOHandler::ScaledSize)) &&
      (out == scaled || reader.supportsOption(QImageIOHandler::ScaledClipRect))) {
    if (ready != nullptr && ready->size() == out && ready->format() == format) {
      picture = std::move(*ready);
      *ready = QImage();
    } else {
      picture = NewPicture(out, format);
    }
  }
  if (!reader.read(&picture)) return Refused(error, "not a picture: " + reader.errorString());
  // In the format the screen is painted in, here off the user-interface thread: a picture of
  // another format would be converted again by every paint of its cell.
  const QImage::Format painted =
      picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (picture.format() != painted) picture.convertTo(painted);
  return picture;
}

// The process's one thread for large decodings: runs one piece of work at a time, in the order
// given, while its callers wait; in the background, as the grid's other decodings. Started with
// the first; it lives as long as the process.
class LargeDecodingThread {
 public:
  static LargeDecodingThread& Get() {
    static LargeDecodingThread thread;
    return thread;
  }

  void Run(const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> ended = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    queued_.notify_one();
    ended.get();  // what it threw, thrown here
  }

 private:
  LargeDecodingThread()
      : thread_([this](std::stop_token stop) {
          GiveWayToOtherWork();
          for (;;) {
            std::packaged_task<void()> work;
            {
              std::unique_lock lock(mutex_);
              if (!queued_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
              work = std::move(queue_.front());
              queue_.pop_front();
            }
            work();
          }
        }) {}

  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<std::packaged_task<void()>> queue_;
  std::jthread thread_;  // last: started once the rest is there, stopped and joined first
};

}  // namespace

QImage DecodePicture(const QByteArray& bytes, QSize size, bool fit, QString* error, QImage* ready,
                     DecodingBudget* budget, std::stop_token stop) {
  const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  const PictureHeader header = ReadPictureHeader(view);
  if (header.format == PictureFormat::kNone) {
    return Refused(
        error, QString::fromStdString("not a picture Picvault shows: " + WhatTheBytesAre(view)));
  }
  if (!header.HasSize()) {
    return Refused(error, QString::fromStdString("not a picture: " + FormatName(header) +
                                                 " header without a size"));
  }
  if (!budget) budget = &DecodingBudget::Shared();
  const std::uint64_t cost = DecodingCost(header, size, fit);
  if (cost > budget->Bytes()) return TooLarge(error, header);
  if (cost < kLargeDecodingBytes)
    return Decode(bytes, header, cost, size, fit, error, ready, budget, stop);
  QImage picture;
  LargeDecodingThread::Get().Run(
      [&] { picture = Decode(bytes, header, cost, size, fit, error, ready, budget, stop); });
  return picture;
}

}  // namespace picvault

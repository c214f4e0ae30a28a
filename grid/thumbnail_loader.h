#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "grid/thumbnail_cache.h"
#include "photos/photo_saver.h"

namespace picvault {

// Where a cell's picture comes from, cheapest first: a photo saved on the disk, the disk cache,
// the network.
struct PictureSource {
  std::string saved_file;  // a saved photo's file; empty: none
  std::string address;     // the picture's address (a thumbnail's, or a full-size photo's)
  std::string page;        // the page it was found on, for the viewer profile's photo headers
  bool keep = true;        // a picture fetched from the network goes into the disk cache
};

// A picture decoded at the size it is shown at: scaled while it is decoded (a JPEG decodes at
// 1/2, 1/4 or 1/8 of its size directly) so that it covers `size`, then cut to it, centred; with
// `fit`, scaled to fit inside `size` instead. A null image, with the reason in `error`, when the
// bytes are no picture.
QImage DecodePicture(const QByteArray& bytes, QSize size, bool fit, QString* error);

// Loads the pictures of a grid's cells, each from its cheapest source, decoded off the
// user-interface thread; a picture from the network comes over the photo saver's transfer loop
// (its policy, its transfers at once, its private-address rule and size limit). What was asked
// for is reported on the user-interface thread, unless it was called off first.
class PictureLoader : public QObject {
  Q_OBJECT

 public:
  // `cache` outlives the loader.
  PictureLoader(PhotoSaverOptions options, ThumbnailCache* cache, QObject* parent = nullptr);
  ~PictureLoader() override;  // everything under way is called off and waited for

  // Asks for the picture of `key` at `size`; a key asked for while it loads is left to load.
  void Load(std::uint64_t key, PictureSource source, QSize size, bool fit = false);
  void CallOff(std::uint64_t key);
  void CallOffAll();
  bool IsLoading(std::uint64_t key) const;
  int Loading() const;
  // While a harvest runs the loader gives way to it: one transfer and one decoding at a time.
  void GiveWay(bool give_way);
  // Transfers begun since the loader was made (for the figures).
  std::uint64_t TransfersBegun() const { return transfers_begun_; }

 signals:
  void Loaded(quint64 key, QImage picture);
  void Failed(quint64 key, QString cause);

 private:
  struct Task;
  void Decode(std::shared_ptr<Task> task, QByteArray bytes, bool from_network);
  void Fetch(std::shared_ptr<Task> task);
  void Report(const std::shared_ptr<Task>& task, QImage picture, QString cause);
  void Gather();          // on the user-interface thread
  void DeliverReports();  // on the user-interface thread

  // While giving way, how long the pictures that come are gathered before they are delivered.
  static constexpr std::chrono::milliseconds kGatherWhileGivingWay{50};

  struct Reported {
    std::shared_ptr<Task> task;
    QImage picture;
    QString cause;
  };

  ThumbnailCache* cache_;
  std::stop_source stop_;
  std::unique_ptr<PhotoSaver> saver_;
  QThreadPool pool_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Task>> tasks_;
  std::vector<Reported> reports_;  // come, not yet delivered
  std::atomic<std::uint64_t> transfers_begun_{0};
  bool giving_way_ = false;  // on the user-interface thread
};

}  // namespace picvault

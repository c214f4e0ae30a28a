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
  // While a harvest runs the loader gives way to it: one transfer and one decoding at a time,
  // pictures decoded into memory made ready before, and the disk cache written afterwards.
  void GiveWay(bool give_way);
  // While it has nothing to load and does not give way, the loader makes memory ready for the
  // pictures of cells of `size` that it will decode while giving way.
  void MakeReadyFor(QSize size);
  // Transfers begun since the loader was made (for the figures).
  std::uint64_t TransfersBegun() const { return transfers_begun_; }

 signals:
  void Loaded(quint64 key, QImage picture);
  void Failed(quint64 key, QString cause);

 private:
  struct Task;
  QImage Decode(const Task& task, const QByteArray& bytes, QString* error);
  void Fetch(std::shared_ptr<Task> task);
  void Keep(const std::string& address, std::string bytes);  // in the disk cache
  void StoreKept();
  void MakeReady();
  void Report(const std::shared_ptr<Task>& task, QImage picture, QString cause);
  void Gather();          // on the user-interface thread
  void DeliverReports();  // on the user-interface thread

  // While giving way, how long the pictures that come are gathered before they are delivered.
  static constexpr std::chrono::milliseconds kGatherWhileGivingWay{50};
  // Memory made ready for the pictures decoded while giving way: a new picture's memory costs
  // more to touch the first time than its decoding (a page fault a page, far dearer on a virtual
  // machine that hands freed memory back to its host), and a harvest needs the processors then.
  static constexpr qsizetype kReadyBytes = 8 << 20;
  // Thumbnails fetched while giving way wait for the disk cache in memory, up to this.
  static constexpr std::size_t kUnkeptBytes = 16 << 20;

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
  std::atomic<bool> giving_way_{false};  // set under mutex_
  // Under mutex_: pictures' memory made ready, all of ready_size_ in the painted format; the
  // thumbnails waiting for the disk cache.
  std::vector<QImage> ready_;
  QSize ready_size_;
  bool making_ready_ = false;
  std::vector<std::pair<std::string, std::string>> unkept_;
  std::size_t unkept_bytes_ = 0;
};

}  // namespace picvault

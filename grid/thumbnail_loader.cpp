#include "grid/thumbnail_loader.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>
#include <utility>

#include "grid/picture_decoding.h"
#include "toolkit/handoff.h"

namespace picvault {

namespace {

// Decoding and the disk cache give way to the rest of the program, a harvest first: each of the
// pool's threads lowers itself once.
void InBackground() {
  thread_local bool lowered = false;
  if (!lowered) {
    GiveWayToOtherWork();
    lowered = true;
  }
}

// Decodings at once when nothing asks the loader to give way: one a processor.
int DecodingsAtOnce() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

struct PictureLoader::Task {
  std::uint64_t key;
  PictureSource source;
  QSize size;
  bool fit;
  std::stop_source called_off;  // asked for once the task is called off
  std::atomic<std::uint64_t> ticket{0};  // of its transfer, once begun
};

PictureLoader::PictureLoader(PhotoSaverOptions options, ThumbnailCache* cache, QObject* parent)
    : QObject(parent), cache_(cache) {
  options.background = true;
  saver_ = std::make_unique<PhotoSaver>(std::move(options), nullptr, nullptr, stop_.get_token());
  pool_.setMaxThreadCount(DecodingsAtOnce());
}

PictureLoader::~PictureLoader() {
  CallOffAll();
  stop_.request_stop();
  saver_->Finish();  // at once after the stop
  pool_.clear();
  WaitForPool(pool_);  // their calls to the saver ended before it goes
  // Reports never delivered go under the lock they came under.
  std::lock_guard lock(mutex_);
  reports_.clear();
}

void PictureLoader::GiveWay(bool give_way) {
  {
    // Under the lock, so that a thumbnail kept for the disk cache meanwhile is stored below.
    std::lock_guard lock(mutex_);
    giving_way_ = give_way;
  }
  saver_->SetTransfersAtOnce(give_way ? 1 : INT_MAX);
  pool_.setMaxThreadCount(give_way ? 1 : DecodingsAtOnce());
  if (!give_way) {
    StoreKept();
    MakeReady();
  }
}

void PictureLoader::Load(std::uint64_t key, PictureSource source, QSize size, bool fit) {
  auto task = std::make_shared<Task>();
  task->key = key;
  task->source = std::move(source);
  task->size = size;
  task->fit = fit;
  {
    std::lock_guard lock(mutex_);
    if (!tasks_.emplace(key, task).second) return;
  }
  // The disk first, off this thread; the network only when the disk has nothing that decodes.
  StartInPool(pool_, [this, task] {
    InBackground();
    if (task->called_off.stop_requested()) return;
    if (!task->source.saved_file.empty()) {
      QFile file(QString::fromStdString(task->source.saved_file));
      if (file.open(QIODevice::ReadOnly)) {
        QString error;
        QImage picture = Decode(*task, file.readAll(), &error);
        if (!picture.isNull()) return Report(task, std::move(picture), {});
      }
    }
    if (task->source.keep && cache_ != nullptr) {
      if (auto kept = cache_->Read(task->source.address)) {
        QString error;
        QImage picture = Decode(
            *task, QByteArray::fromRawData(kept->data(), static_cast<qsizetype>(kept->size())),
            &error);
        if (!picture.isNull()) return Report(task, std::move(picture), {});
        if (task->called_off.stop_requested()) return;
        cache_->Drop(task->source.address);  // torn or no picture: fetched again
      }
    }
    Fetch(task);
  });
}

void PictureLoader::Fetch(std::shared_ptr<Task> task) {
  if (task->called_off.stop_requested()) return;
  transfers_begun_++;
  const std::uint64_t ticket =
      saver_->Fetch(task->source.address, task->source.page, [this, task](FetchedPhoto photo) {
        if (task->called_off.stop_requested()) return;
        if (!photo.ok()) return Report(task, {}, QString::fromStdString(photo.cause));
        StartInPool(pool_, [this, task, bytes = std::move(photo.bytes)]() mutable {
          InBackground();
          if (task->called_off.stop_requested()) return;
          QString error;
          // Read where it lies: the bytes outlive the decoding.
          QImage picture = Decode(
              *task, QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
              &error);
          if (!picture.isNull() && task->source.keep && cache_ != nullptr) {
            Keep(task->source.address, std::move(bytes));
          }
          Report(task, std::move(picture), error);
        });
      });
  task->ticket = ticket;
  // Called off while it was being asked for: the transfer goes too.
  if (task->called_off.stop_requested()) saver_->CallOff(ticket);
}

QImage PictureLoader::Decode(const Task& task, const QByteArray& bytes, QString* error) {
  QImage ready;
  if (!task.fit) {
    std::lock_guard lock(mutex_);
    if (giving_way_ && task.size == ready_size_ && !ready_.empty()) {
      ready = std::move(ready_.back());
      ready_.pop_back();
    }
  }
  QImage picture = DecodePicture(bytes, task.size, task.fit, error, &ready, nullptr,
                                 task.called_off.get_token());
  if (!ready.isNull()) {  // not a picture it could take
    std::lock_guard lock(mutex_);
    if (ready.size() == ready_size_) ready_.push_back(std::move(ready));
  }
  return picture;
}

void PictureLoader::Keep(const std::string& address, std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    if (giving_way_ && unkept_bytes_ + bytes.size() <= kUnkeptBytes) {
      unkept_bytes_ += bytes.size();
      unkept_.emplace_back(address, std::move(bytes));
      return;
    }
  }
  cache_->Store(address, bytes);
}

void PictureLoader::StoreKept() {
  std::vector<std::pair<std::string, std::string>> unkept;
  {
    std::lock_guard lock(mutex_);
    unkept.swap(unkept_);
    unkept_bytes_ = 0;
  }
  if (unkept.empty()) return;
  StartInPool(pool_, [this, unkept = std::move(unkept)] {
    InBackground();
    for (const auto& [address, bytes] : unkept) {
      if (stop_.stop_requested()) return;
      cache_->Store(address, bytes);
    }
  });
}

void PictureLoader::MakeReadyFor(QSize size) {
  {
    std::lock_guard lock(mutex_);
    if (size == ready_size_) return;
    ready_.clear();
    ready_size_ = size;
  }
  MakeReady();
}

void PictureLoader::MakeReady() {
  QSize size;
  qsizetype count = 0;
  {
    std::lock_guard lock(mutex_);
    // Only while there is nothing to load and no harvest to give way to.
    if (making_ready_ || giving_way_ || !tasks_.empty() || ready_size_.isEmpty()) return;
    size = ready_size_;
    const qsizetype each = qsizetype{size.width()} * size.height() * 4;
    count = kReadyBytes / each - static_cast<qsizetype>(ready_.size());
    if (count <= 0) return;
    making_ready_ = true;
  }
  StartInPool(pool_, [this, size, count] {
    InBackground();
    for (qsizetype i = 0; i < count && !stop_.stop_requested(); ++i) {
      QImage picture = NewPicture(size, QImage::Format_RGB32);
      picture.fill(0);  // every page of it touched now
      std::lock_guard lock(mutex_);
      // Pictures to load come first; what is left is made when there is nothing to load.
      if (giving_way_ || size != ready_size_ || !tasks_.empty()) break;
      ready_.push_back(std::move(picture));
    }
    std::lock_guard lock(mutex_);
    making_ready_ = false;
  });
}

void PictureLoader::Report(const std::shared_ptr<Task>& task, QImage picture, QString cause) {
  // Reports wait in a list, and the user-interface thread is woken once for all that came
  // meanwhile: not once a picture, which would take its event loop from a harvest's pages.
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = reports_.empty();
    reports_.push_back({task, std::move(picture), std::move(cause)});
  }
  if (first) QueueOn(this, [this] { Gather(); });
}

void PictureLoader::Gather() {
  // While a harvest runs, what comes within a while is delivered together: each delivery
  // repaints cells on the thread that also reads the harvest's pages.
  if (giving_way_) {
    QTimer::singleShot(kGatherWhileGivingWay, this, [this] { DeliverReports(); });
  } else {
    DeliverReports();
  }
}

void PictureLoader::DeliverReports() {
  std::vector<Reported> reports;
  {
    std::lock_guard lock(mutex_);
    reports.swap(reports_);
  }
  for (Reported& report : reports) {
    const std::shared_ptr<Task>& task = report.task;
    {
      std::lock_guard lock(mutex_);
      const auto found = tasks_.find(task->key);
      // Called off, or asked for again since: this report is not that task's.
      if (found == tasks_.end() || found->second != task) continue;
      tasks_.erase(found);
    }
    if (task->called_off.stop_requested()) continue;
    if (report.picture.isNull()) {
      emit Failed(task->key, report.cause);
    } else {
      emit Loaded(task->key, std::move(report.picture));
    }
  }
  MakeReady();  // when nothing is left to load
}

void PictureLoader::CallOff(std::uint64_t key) {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mutex_);
    const auto found = tasks_.find(key);
    if (found == tasks_.end()) return;
    task = found->second;
    tasks_.erase(found);
  }
  task->called_off.request_stop();
  if (const std::uint64_t ticket = task->ticket) saver_->CallOff(ticket);
}

void PictureLoader::CallOffAll() {
  std::unordered_map<std::uint64_t, std::shared_ptr<Task>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(tasks_);
  }
  for (auto& [key, task] : all) {
    task->called_off.request_stop();
    if (const std::uint64_t ticket = task->ticket) saver_->CallOff(ticket);
  }
}

bool PictureLoader::IsLoading(std::uint64_t key) const {
  std::lock_guard lock(mutex_);
  return tasks_.contains(key);
}

int PictureLoader::Loading() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(tasks_.size());
}

}  // namespace picvault

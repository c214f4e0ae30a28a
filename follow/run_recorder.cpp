#include "follow/run_recorder.h"

#include <exception>
#include <filesystem>
#include <utility>

namespace picvault {

RunRecorder::RunRecorder(std::string path, std::function<void(const std::string&)> say)
    : path_(std::move(path)),
      say_(std::move(say)),
      thread_([this](std::stop_token stop) { Write(std::move(stop)); }) {}

RunRecorder::~RunRecorder() {
  thread_.request_stop();  // it writes what is left first
  thread_.join();
}

std::optional<std::future<bool>> RunRecorder::Give(std::function<void(Library&)> change,
                                                   bool waited) {
  std::optional<std::future<bool>> written;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return std::nullopt;
    queue_.push_back({std::move(change), std::nullopt});
    if (waited) written = queue_.back().written.emplace().get_future();
  }
  given_.notify_one();
  return written;
}

void RunRecorder::Post(std::function<void(Library&)> change) {
  Give(std::move(change), false);
}

bool RunRecorder::With(std::function<void(Library&)> change) {
  auto written = Give(std::move(change), true);
  return written && written->get();
}

bool RunRecorder::Flush(std::chrono::milliseconds limit) {
  auto written = Give([](Library&) {}, true);
  return written && written->wait_for(limit) == std::future_status::ready && written->get();
}

bool RunRecorder::Read(const std::function<void(Library&)>& read) {
  if (!Usable()) return false;
  std::lock_guard lock(reading_);
  try {
    if (!reader_) reader_.emplace(path_);
    read(*reader_);
    return true;
  } catch (const ELibraryError& e) {
    reader_.reset();
    Failed(e);
    return false;
  }
}

bool RunRecorder::Usable() {
  std::lock_guard lock(mutex_);
  return !failed_;
}

void RunRecorder::Failed(const ELibraryError& e) {
  std::vector<Change> dropped;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !std::exchange(failed_, true);
    dropped.swap(queue_);
  }
  for (Change& change : dropped) {
    if (change.written) change.written->set_value(false);
  }
  // Once: what follows would only say it again.
  if (first && say_) say_(NotRecordedText(e.what()));
}

void RunRecorder::Write(std::stop_token stop) {
  for (;;) {
    std::vector<Change> batch;
    {
      std::unique_lock lock(mutex_);
      // Asked to stop, it still writes what was given.
      given_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    bool written = Usable();
    if (written) {
      try {
        if (!writer_) writer_.emplace(path_);
        writer_->InOneTransaction([&] {
          for (Change& change : batch) {
            try {
              change.change(*writer_);
            } catch (const ELibraryError&) {
              throw;  // the library cannot be used: nothing of the batch is kept
            } catch (const std::exception&) {
              // That change alone is left out (its part of the transaction undone).
            }
          }
        });
      } catch (const ELibraryError& e) {
        writer_.reset();
        Failed(e);
        written = false;
      }
    }
    for (Change& change : batch) {
      if (change.written) change.written->set_value(written);
    }
  }
}

std::string LibraryName(const std::string& result_path) {
  return std::filesystem::absolute(result_path).lexically_normal().string();
}

std::string NotRecordedText(const std::string& why) {
  return "this run is not recorded in the library: " + why;
}

}  // namespace picvault

#include "follow/run_recorder.h"

#include <utility>

namespace picvault {

RunRecorder::RunRecorder(std::string path, std::function<void(const std::string&)> say)
    : path_(std::move(path)), say_(std::move(say)) {}

bool RunRecorder::With(const std::function<void(Library&)>& use) {
  std::lock_guard lock(mutex_);
  if (failed_) return false;
  try {
    if (!library_) library_.emplace(path_);
    use(*library_);
    return true;
  } catch (const ELibraryError& e) {
    // Once: what follows would only say it again.
    failed_ = true;
    library_.reset();
    if (say_) say_(NotRecordedText(e.what()));
    return false;
  }
}

std::string NotRecordedText(const std::string& why) {
  return "this run is not recorded in the library: " + why;
}

}  // namespace picvault

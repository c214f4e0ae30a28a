#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "library/library.h"

namespace picvault {

// The library as one process's harvests record their runs in it: opened at its first use, then
// used from any thread, one call at a time. A library that cannot be used (not one, damaged,
// newer, not writable) is said once, through `say`, and the harvests go on unrecorded.
class RunRecorder {
 public:
  RunRecorder(std::string path, std::function<void(const std::string&)> say);

  // Runs `use` on the open library under the recorder's lock; false when the library cannot
  // be used (said once).
  bool With(const std::function<void(Library&)>& use);

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  const std::function<void(const std::string&)> say_;
  std::mutex mutex_;
  std::optional<Library> library_;
  bool failed_ = false;
};

// What a run says about itself when the library could not record it.
std::string NotRecordedText(const std::string& why);

}  // namespace picvault

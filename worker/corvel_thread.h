#pragma once

#include <cstdint>
#include <string>

#include "platform/tthread.h"

namespace picvault {

class TDownLoadURL;

// Fetches one page address into one file on a thread of its own, moving the window's progress
// bar as bytes arrive, then runs the window's PageDownloaded or DownloadFailed on the
// user-interface thread, waits for it, and frees itself.
class TCorvelThread : public TThread {
 public:
  // Created suspended; the caller starts it with Resume().
  TCorvelThread(std::string url, std::string name);

 protected:
  void Execute() override;

 private:
  bool DoDownload();
  void DownloadProgress(TDownLoadURL& Sender, std::uint32_t Progress, std::uint32_t ProgressMax,
                        std::uint32_t StatusCode, const std::string& StatusText, bool& Cancel);
  void UpdateProgress();

  std::string Furl;
  std::string Fname;
  std::int32_t Fsize = 0;
  std::int32_t Fmax = 0;
};

}  // namespace picvault

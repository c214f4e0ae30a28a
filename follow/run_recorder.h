#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/library.h"

namespace picvault {

// The library as one process's harvests record their runs in it, opened at its first use.
// Changes are written on a thread of the recorder's own, in the order they are given; those
// given while it writes go in together after, in one transaction. So harvests never wait for
// the library, and many at once cost a transaction a burst, not one a change. A second thread
// does the rest off the writing one: it lets go of what written changes held (a harvest's lock,
// a file to remove), and copies the library's log into its file once the log has grown. Reads
// run on the caller's thread, on a connection of their own. A library that cannot be used (not
// one, damaged, newer, not writable) is said once, through `say`, and the harvests go on
// unrecorded.
class RunRecorder {
 public:
  // `place`: this machine's name and mount of a shared library. `reader`: a connection to it
  // already open (placed), for the reads, so that a command does not open a second one. The
  // writing connection is `writer`'s (placed; opening it may have begun before), else opened
  // at once, beside whatever the caller does next.
  RunRecorder(std::string path, std::function<void(const std::string&)> say,
              LibraryPlace place = {}, std::optional<Library> reader = std::nullopt,
              std::future<Library> writer = {});
  // Returns once every change given is in the library, or said not to be.
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Gives `change` to the recorder's thread, and returns.
  void Post(std::function<void(Library&)> change);
  // Gives `change` and waits until it is in the library: for what must be there before a
  // harvest goes on. False when the library cannot be used.
  bool With(std::function<void(Library&)> change);
  // Waits, at most `limit`, until every change given so far is in the library; false when it
  // is not by then, or cannot be.
  bool Flush(std::chrono::milliseconds limit);
  // Runs `read` on the library at once, on this thread; false when it cannot be used.
  bool Read(const std::function<void(Library&)>& read);
  // Makes `claim`, a change of one statement that a check waits for (claims and leases): on a
  // server, at once on the reading connection (not behind the recorded changes, each a round
  // trip away; its commits not waited for on the server's disk); in a file, in its turn with
  // them (one writer at a time: the reading connection would only wait for the writing one's
  // lock).
  bool Claim(const std::function<void(Library&)>& claim);

  const std::string& path() const { return path_; }
  // Whether something given could not be written (and was said).
  bool Unrecorded();

 private:
  struct Change {
    std::function<void(Library&)> change;
    std::optional<std::promise<bool>> written;  // for a caller that waits
  };

  // Queues `change`; its future says whether it went in (none when the library cannot be used).
  std::optional<std::future<bool>> Give(std::function<void(Library&)> change, bool waited);
  void Write(std::stop_token stop);
  void Tidy(std::stop_token stop);
  bool Usable();  // false once said
  Library Open() const;
  static void Reading(Library& library) { library.CommitsUnwaited(); }
  // Runs `work` on `connection`, opened (and given to `opened`) when there is none; a connection
  // lost is opened again and `work` run again, for some seconds. False, said, when it failed.
  bool OnConnection(std::optional<Library>& connection, const std::function<void(Library&)>& opened,
                    const std::function<void(Library&)>& work);
  void Failed(const ELibraryError& e);

  const std::string path_;
  const std::function<void(const std::string&)> say_;
  const LibraryPlace place_;

  std::mutex mutex_;  // the queue, `failed_`
  std::condition_variable_any given_;
  std::vector<Change> queue_;
  bool waited_for_ = false;                            // something in the queue is waited for
  std::chrono::steady_clock::time_point first_given_;  // when the queue's first change came
  bool failed_ = false;

  std::mutex reading_;  // the reading connection
  std::optional<Library> reader_;
  std::future<Library> opening_;  // the writing connection, when given

  std::vector<Change> written_;  // under `mutex_`: for the tidying thread to let go of
  bool log_grown_ = false;       // under `mutex_`: the log is to be copied in
  int log_pages_ = 0;            // under `mutex_`: its pages then
  int copied_pages_ = 0;         // under `mutex_`: the log's pages the last copy went up to
  bool finishing_ = false;       // under `mutex_`: the recorder is going
  std::condition_variable_any tidy_;
  std::jthread tidier_;  // joined after the writing thread, which hands it changes to its end

  std::optional<Library> writer_;  // the recorder's thread's own
  std::jthread thread_;            // last: started once the rest is there, joined first
};

// A result file as the library names it: its absolute path.
std::string LibraryName(const std::string& result_path);

// What a run says about itself when the library could not record it.
std::string NotRecordedText(const std::string& why);

}  // namespace picvault

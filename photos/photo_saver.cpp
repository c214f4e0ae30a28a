/*
 * Downloads photos on a thread of its own, into folders or into memory, several at a time through
 * one libcurl multi handle. Callers put work into an inbox under a mutex and wake the thread; its
 * loop checks the addresses, starts transfers up to the limit and handles those that ended. A
 * transfer moves between the ready, running and waiting collections until it is finalized, fails
 * or is called off. A folder photo grows in a .part file, which a later try or run can go on with,
 * and gets its real name by a rename at the end.
 */
#include "photos/photo_saver.h"

#include <curl/curl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "net/curl_transfer.h"
#include "net/download_url.h"
#include "net/fetch_failure.h"
#include "net/proxy_choice.h"
#include "net/sockets.h"
#include "photos/photo_folder.h"
#include "photos/photo_hosts.h"
#include "store/file_io.h"
#include "store/system.h"

namespace picvault {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
// Easy handles have to leave a multi handle before it is cleaned up; Run takes out those still
// running when the loop ends.
struct MultiFree {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// A media type without its parameters: "text/html; charset=utf-8" gives "text/html".
std::string MediaType(const char* content_type) {
  // An answer without a Content-Type gives "", which Begin does not take for text.
  std::string type = content_type != nullptr ? content_type : "";
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

// The first byte a 206 answer holds: "bytes 100-199/200" gives 100.
std::optional<std::uint64_t> RangeStart(std::string_view content_range) {
  const auto space = content_range.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::uint64_t start = 0;
  std::size_t i = space + 1;
  if (i >= content_range.size() || content_range[i] < '0' || content_range[i] > '9') {
    return std::nullopt;
  }
  for (; i < content_range.size() && content_range[i] >= '0' && content_range[i] <= '9'; ++i) {
    start = start * 10 + static_cast<std::uint64_t>(content_range[i] - '0');
  }
  return start;
}

// `name_length` counts the name and its colon. The quotes of an ETag stay, since If-Range has to
// send it back as it came: `ETag: "a1"` with 5 gives `"a1"`.
std::string HeaderValue(std::string_view line, std::size_t name_length) {
  std::string_view value = line.substr(name_length);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  return std::string(value);
}

// A share between -0.5 and 0.5 that PlanRetry gets with each failure. The generator is per thread,
// so it needs no lock.
double Jitter() {
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(-0.5, 0.5)(random);
}

// Rounds down: 52428800 bytes give "50 MiB", and so does one byte less than 51 MiB.
std::string Megabytes(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// A header line with each {page} made the page's address.
std::string WithPage(const std::string& header, const std::string& page) {
  static constexpr std::string_view kPage = "{page}";
  std::string line;
  // Goes through the header once, so a "{page}" inside the page's own address is put in as it is
  // and not replaced again.
  for (std::size_t at = 0; at < header.size();) {
    if (std::string_view(header).substr(at).starts_with(kPage)) {
      line += page;
      at += kPage.size();
    } else {
      line += header[at++];
    }
  }
  return line;
}

}  // namespace

// Does the work behind PhotoSaver. Public methods other than Run may be called from other threads:
// they touch only what mutex_ guards, the atomics and options that stay fixed after construction.
// The private methods belong to the saver's thread, except Wake.
class PhotoSaver::Engine {
 public:
  Engine(PhotoSaverOptions options, OnEnd on_end, OnProgress on_progress, std::stop_token stop)
      : options_(std::move(options)),
        on_end_(std::move(on_end)),
        on_progress_(std::move(on_progress)),
        stop_(std::move(stop)),
        multi_(curl_multi_init()),
        wake_(stop_, [this] { Wake(); }) {
    // Checked before the handle is used. Wake tests multi_ too, because wake_ is set up before
    // this line and runs its callback at once when a stop was already requested.
    if (!multi_) throw EDownloadError(SetUpFailure("cannot create the photo transfers"));
    // Done once, before any transfer: ApplyPolicy and LetGoOfJar then work with the same policy,
    // and so the same jar, for all photos.
    if (!options_.policy.jar) options_.policy = WithCookieJar(std::move(options_.policy));
    CheckMulti(curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX));
    // 0 becomes 1 and 40 becomes 16. The result is also the ceiling for SetTransfersAtOnce.
    options_.jobs = std::clamp(options_.jobs, 1, 16);
    at_once_ = options_.jobs;
  }

  // With 4 jobs in the options, 9 gives 4 and 0 gives 1. A lower limit stops nothing under way:
  // Loop starts no new transfer until enough of the running ones have ended.
  void SetTransfersAtOnce(int jobs) {
    at_once_ = std::clamp(jobs, 1, options_.jobs);
    Wake();
  }

  bool Background() const { return options_.background; }

  // Only queues the photos. Addresses are checked and the folder opened later, on the saver's
  // thread, so a bad folder shows up as failed photos through on_end and not as an exception here.
  void Add(const std::string& folder, const std::string& account,
           std::span<const std::string> addresses, const std::string& page) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& address : addresses) inbox_.push_back({folder, account, address, page});
    }
    Wake();
  }

  // Tickets start at 1; photos for a folder keep 0. `on_fetched` runs on the saver's thread and
  // may do so before this call has returned the ticket.
  std::uint64_t Fetch(const std::string& address, const std::string& page, OnFetched on_fetched) {
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      ticket = ++last_ticket_;
      inbox_.push_back({"", "", address, page, ticket, std::move(on_fetched)});
    }
    Wake();
    return ticket;
  }

  // Takes effect on the loop's next pass, so on_fetched can still be called after this returns. A
  // ticket whose fetch has ended matches nothing and is dropped.
  void CallOff(std::uint64_t ticket) {
    {
      std::lock_guard lock(mutex_);
      called_off_.push_back(ticket);
    }
    Wake();
  }

  // Waits for everything queued, including photos waiting to be tried again, unless a stop was
  // requested. Run sets ended_ however the loop ended, so the wait does not depend on the photos
  // succeeding.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    Wake();
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [this] { return ended_; });
  }

  PhotoCounts Counts() const {
    std::lock_guard lock(mutex_);
    // bytes_ is kept apart from counts_ because OnData adds to it with every piece of a photo,
    // without taking the lock.
    PhotoCounts counts = counts_;
    counts.bytes = bytes_;
    return counts;
  }

  bool Idle() const {
    std::lock_guard lock(mutex_);
    // After a stop the inbox may still hold photos that nobody will take, so having ended counts
    // as idle whatever is in it.
    return ended_ || (inbox_.empty() && !busy_);
  }

  void Run();

 private:
  void Loop();
  struct Item {
    std::string folder, account, address;
    std::string page;  // where it was found; empty: not known
    // A fetch into memory: its ticket and who takes it.
    std::uint64_t ticket = 0;
    OnFetched on_fetched{};
    // on_fetched, not the ticket, is what makes an item a fetch into memory; for such an item the
    // folder and the .part are not used.
    bool to_memory() const { return on_fetched != nullptr; }
  };

  // One photo from its start to its end, over as many tries as it takes.
  struct Transfer {
    // The libcurl callbacks are static and get only the Transfer; this leads them back to the
    // engine. SetUpHandle gives libcurl the Transfer's address, so it lives on the heap and only
    // its unique_ptr moves between the collections.
    Engine* engine = nullptr;
    Item item;
    // Not owned: it points into folders_, whose entries stay for the engine's life. Null for a
    // fetch into memory.
    PhotoFolder* folder = nullptr;
    std::string name;
    int tries = 0;
    // Starts from scratch because a range did not fit, counted apart from `tries`; Done gives up
    // at the third.
    int restarts = 0;
    std::string validator;  // what a Range of the .part relies on
    // When a transfer in waiting_ may go back to ready_.
    Clock::time_point due{};
    Easy easy;
    // libcurl keeps a pointer to this list and does not copy it, so it has to live as long as the
    // try.
    HeaderList headers;
    File part;
    std::string memory;  // the picture, for a fetch into memory
    std::string type;
    char error[CURL_ERROR_SIZE] = "";
    // This try.
    std::uint64_t offset = 0;    // bytes of the .part kept when it began
    std::uint64_t received = 0;  // bytes written since
    bool resumed = false;        // it asked for the rest only
    bool decided = false;        // the answer's body has begun
    std::string etag, last_modified, content_range, retry_after;
    std::optional<std::string> refusal;  // it failed for what it is: the .part goes
    std::optional<std::string> write_error;
    bool start_over = false;  // the server's range did not fit the .part
    bool private_refused = false;
    bool partial_recorded = false;

    // Derived from the current name: when Finalize changes `name`, the file on disk has to be
    // renamed along with it.
    std::string PartPath() const { return folder->PathOf(name) + ".part"; }
    bool to_memory() const { return item.to_memory(); }
  };

  // One for each folder given. When the folder cannot be opened, `error` is kept, so it is not
  // tried again and each of its photos fails with the same cause. `seen` holds the addresses
  // already taken for this folder; the same address may be saved into another one.
  struct FolderState {
    std::unique_ptr<PhotoFolder> folder;
    std::string error;
    std::unordered_set<std::string> seen;
  };

  // curl_multi_wakeup is the one multi call that libcurl allows from another thread while the loop
  // uses the handle. A wake-up sent before the loop sleeps is not lost: the next curl_multi_poll
  // returns at once.
  void Wake() {
    if (multi_) curl_multi_wakeup(multi_.get());
  }

  void Prepare(Item item);
  void PrepareFetch(Item item);
  void CallOffUnderway(const std::vector<std::uint64_t>& tickets);
  void Start(std::unique_ptr<Transfer> t);
  // A try's state made new (its .part opened: false, LastFileError() saying why, when it cannot
  // be), and its handle set up as the policy, the photo and the try say.
  bool BeginTry(Transfer& t);
  void SetUpHandle(Transfer& t);
  void Done(CURL* easy, CURLcode rc);
  void Finalize(std::unique_ptr<Transfer> t);
  // `drop_part` says that the bytes in the .part are of no use to a later run.
  void Fail(std::unique_ptr<Transfer> t, const std::string& cause, bool drop_part);
  void End(const Item& item, const std::string& path, PhotoEnd::Result result, std::uint64_t bytes,
           const std::string& cause);
  void Fetched(Transfer& t, long status, const std::string& cause);
  void Report(bool force);

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnData(char* data, size_t size, size_t count, void* user);
  static curl_socket_t OpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  // Returns 0 when the answer is not wanted, with the reason left in the transfer, else 1.
  size_t Begin(Transfer& t);

  PhotoSaverOptions options_;
  OnEnd on_end_;
  OnProgress on_progress_;
  std::stop_token stop_;
  std::unique_ptr<CURLM, MultiFree> multi_;

  // Guards the members from inbox_ to counts_ that other threads reach. It is not recursive, so
  // callbacks that may call back into the saver run without it.
  mutable std::mutex mutex_;
  std::deque<Item> inbox_;
  std::vector<std::uint64_t> called_off_;
  std::uint64_t last_ticket_ = 0;
  bool finishing_ = false;
  bool busy_ = false;  // photos queued, on their way or waiting to be tried again
  bool ended_ = false;
  std::condition_variable ended_cv_;
  PhotoCounts counts_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<int> at_once_{1};  // transfers under way at most, up to the options' jobs

  // The saver's thread only.
  std::unordered_map<std::string, FolderState> folders_;
  // New photos and due retries join at the back; one whose range did not fit goes to the front.
  std::deque<std::unique_ptr<Transfer>> ready_;
  std::vector<std::unique_ptr<Transfer>> waiting_;
  // Owns the transfers libcurl works on, by handle, since a finished transfer is reported only by
  // its handle.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> running_;
  // Handles of ended photos, used again by Start; SetUpHandle resets them first.
  std::vector<Easy> idle_handles_;
  Clock::time_point last_report_{};

  std::stop_callback<std::function<void()>> wake_;  // last: wakes the loop once all exists
};

// Ends a folder photo, once for each that Prepare counted in `known`. When nothing is left under
// way, saved, already_there and failed therefore add up to `known`, unless a stop cut the work
// short.
void PhotoSaver::Engine::End(const Item& item, const std::string& path, PhotoEnd::Result result,
                             std::uint64_t bytes, const std::string& cause) {
  {
    std::lock_guard lock(mutex_);
    switch (result) {
      case PhotoEnd::Result::Saved:
        ++counts_.saved;
        break;
      case PhotoEnd::Result::AlreadyThere:
        ++counts_.already_there;
        break;
      case PhotoEnd::Result::Failed:
        ++counts_.failed;
        break;
    }
  }
  // Called after the lock is released, so that on_end may call Counts or Add without waiting for
  // itself.
  if (on_end_) on_end_(PhotoEnd{item.address, item.account, path, bytes, result, cause});
}

// Refuses before any connection is made what the address itself gives away: another scheme, no
// host, or a private host when those are not allowed. A refusal goes to on_fetched like any other
// failure, with status 0.
void PhotoSaver::Engine::PrepareFetch(Item item) {
  const std::string host = HostOfAddress(item.address);
  const bool web =
      StartsWithNoCase(item.address, "http://") || StartsWithNoCase(item.address, "https://");
  std::string refused;
  if (!web || host.empty()) {
    refused = "not an http or https address";
  } else if (!options_.private_hosts && IsPrivateHost(host)) {
    refused = "refused: " + host + " is on this machine or a private network";
  }
  auto t = std::make_unique<Transfer>();
  t->engine = this;
  t->item = std::move(item);
  if (!refused.empty()) return Fetched(*t, 0, refused);
  ready_.push_back(std::move(t));
}

void PhotoSaver::Engine::Fetched(Transfer& t, long status, const std::string& cause) {
  // The handle goes back first, ready for the next photo. The picture is handed on only when there
  // is no cause, so bytes from a fetch that was cut short do not get out.
  if (t.easy) idle_handles_.push_back(std::move(t.easy));
  FetchedPhoto fetched{t.item.address, cause.empty() ? std::move(t.memory) : std::string(),
                       std::move(t.type), status, cause};
  t.item.on_fetched(std::move(fetched));
}

// Drops the fetches without calling their on_fetched. Photos for folders are left alone, whatever
// the tickets.
void PhotoSaver::Engine::CallOffUnderway(const std::vector<std::uint64_t>& tickets) {
  const auto called_off = [&tickets](const Item& item) {
    return item.to_memory() &&
           std::find(tickets.begin(), tickets.end(), item.ticket) != tickets.end();
  };
  std::erase_if(ready_, [&](const auto& t) { return called_off(t->item); });
  std::erase_if(waiting_, [&](const auto& t) { return called_off(t->item); });
  for (auto it = running_.begin(); it != running_.end();) {
    if (called_off(it->second->item)) {
      // The handle leaves the multi handle before it is kept for reuse, because libcurl does not
      // allow a handle to be added twice.
      curl_multi_remove_handle(multi_.get(), it->first);
      LetGoOfJar(it->first, options_.policy);
      idle_handles_.push_back(std::move(it->second->easy));
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void PhotoSaver::Engine::Prepare(Item item) {
  if (item.to_memory()) return PrepareFetch(std::move(item));
  FolderState& state = folders_[item.folder];
  // The folder is opened with its first photo and stays open, its lock held, for the engine's
  // life.
  if (!state.folder && state.error.empty()) {
    try {
      state.folder = std::make_unique<PhotoFolder>(item.folder);
    } catch (const std::exception& e) {
      state.error = e.what();
    }
  }
  // Done before the count, so a repeat is neither counted nor reported. An address that failed
  // stays in `seen` as well: adding it again to the same saver does not try it again.
  if (!state.seen.insert(item.address).second) return;  // given twice: saved once
  {
    std::lock_guard lock(mutex_);
    ++counts_.known;
  }
  if (!state.error.empty()) {
    End(item, "", PhotoEnd::Result::Failed, 0, state.error);
    return;
  }
  const std::string host = HostOfAddress(item.address);
  const bool web =
      StartsWithNoCase(item.address, "http://") || StartsWithNoCase(item.address, "https://");
  if (!web || host.empty()) {
    End(item, "", PhotoEnd::Result::Failed, 0, "not an http or https address");
    return;
  }
  // Checked on the literal host only. Where a name really leads is looked at in OpenSocket, when
  // the connection is made.
  if (!options_.private_hosts && IsPrivateHost(host)) {
    End(item, "", PhotoEnd::Result::Failed, 0,
        "refused: " + host + " is on this machine or a private network");
    return;
  }
  auto t = std::make_unique<Transfer>();
  t->engine = this;
  t->folder = state.folder.get();
  // Claimed before the index is asked, so the path looked at below is the one this photo would be
  // saved to.
  t->name = t->folder->Claim(item.address);
  const std::string path = t->folder->PathOf(t->name);
  if (const PhotoRecord* record = t->folder->Recorded(item.address)) {
    const std::optional<FileFacts> facts = FactsOf(path);
    // The index alone is not enough: a photo deleted from the folder since then is fetched again.
    // The size reported is that of the file as it is now.
    if (!record->partial && facts && facts->regular) {
      End(item, path, PhotoEnd::Result::AlreadyThere, static_cast<std::uint64_t>(facts->size), "");
      return;
    }
    // Lets BeginTry go on from a .part left by an earlier run. If that file is gone, its size is 0
    // and the whole photo is asked for.
    if (record->partial) t->validator = record->validator;
  }
  t->item = std::move(item);
  ready_.push_back(std::move(t));
}

// Takes over the transfer: it ends up in running_ or, when it cannot be started, in Fail.
void PhotoSaver::Engine::Start(std::unique_ptr<Transfer> t) {
  if (!BeginTry(*t)) {
    const std::string cause = FileErrorText("Cannot create file", t->PartPath(), LastFileError());
    Fail(std::move(t), cause, false);
    return;
  }
  // A photo on a later try still has its handle; others take an idle one before a new one is made.
  if (!t->easy) {
    if (!idle_handles_.empty()) {
      t->easy = std::move(idle_handles_.back());
      idle_handles_.pop_back();
    } else {
      t->easy.reset(curl_easy_init());
    }
  }
  try {
    if (!t->easy) throw EDownloadError(SetUpFailure("cannot create a photo transfer"));
    SetUpHandle(*t);
    CheckMulti(curl_multi_add_handle(multi_.get(), t->easy.get()));
  } catch (const EDownloadError& e) {
    if (t->easy) LetGoOfJar(t->easy.get(), options_.policy);
    Fail(std::move(t), e.what(), false);
    return;
  }
  CURL* key = t->easy.get();
  running_[key] = std::move(t);
}

bool PhotoSaver::Engine::BeginTry(Transfer& t) {
  std::uint64_t kept = 0;
  if (t.to_memory()) {
    t.memory.clear();
    t.type.clear();
  } else {
    const std::string part = t.PartPath();
    // Opened anew for each try and not emptied: what it holds is kept until Begin has seen what
    // the server answers.
    t.part = File::OpenToWrite(part, Sharing::kNone);
    if (!t.part) return false;
    kept = static_cast<std::uint64_t>(t.part.Size().value_or(0));
  }
  // Only a .part whose answer named a validator can go on: without one, the rest might come
  // from another version of the picture.
  t.resumed = kept > 0 && !t.validator.empty();
  // A .part of 4096 bytes with a validator gives offset 4096. Without one the offset is 0, and
  // Begin empties the file before it writes.
  t.offset = t.resumed ? kept : 0;
  t.received = 0;
  t.decided = false;
  t.etag.clear();
  t.last_modified.clear();
  t.content_range.clear();
  t.retry_after.clear();
  t.refusal.reset();
  t.write_error.reset();
  t.start_over = false;
  t.private_refused = false;
  t.error[0] = '\0';
  t.headers = HeaderList();
  return true;
}

void PhotoSaver::Engine::SetUpHandle(Transfer& t) {
  CURL* h = t.easy.get();
  // The handle may come from another photo or an earlier try. Resetting clears its options but
  // keeps its connections, and has to come before any option is set.
  curl_easy_reset(h);
  ApplyPolicy(h, t.item.address, options_.policy, t.error);
  // libcurl takes a limit of 0 for no limit, so none is set when nothing is left. With a maximum
  // of 1000 and 400 bytes kept, 600 may still come. OnData counts as well, for answers that do not
  // state their length.
  if (options_.max_bytes > t.offset) {
    SetOption(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_bytes - t.offset));
  }
  // Over TLS a new transfer to a host already reached waits for the handshake to tell whether
  // the connection can carry it too (HTTP/2) rather than opening one of its own. Plain HTTP is
  // HTTP/1.1 here: nothing to wait for.
  if (StartsWithNoCase(t.item.address, "https://")) SetOption(h, CURLOPT_PIPEWAIT, 1L);
  SetOption(h, CURLOPT_HEADERFUNCTION, &Engine::OnHeader);
  SetOption(h, CURLOPT_HEADERDATA, static_cast<void*>(&t));
  SetOption(h, CURLOPT_WRITEFUNCTION, &Engine::OnData);
  SetOption(h, CURLOPT_WRITEDATA, static_cast<void*>(&t));
  // A fresh list is filled for each try, since BeginTry empties it; otherwise a retry would send
  // these headers twice.
  for (const std::string& header : options_.headers) {
    t.headers.Append(WithPage(header, t.item.page.empty() ? options_.unknown_page : t.item.page));
  }
  if (t.resumed) {
    // With 1000 bytes kept this asks for "1000-", all from byte 1000 on. If-Range makes the server
    // send that part only if the picture still has the same validator, and the whole picture
    // otherwise; Begin handles both.
    SetOption(h, CURLOPT_RANGE, (std::to_string(t.offset) + "-").c_str());
    t.headers.Append("If-Range: " + t.validator);
  }
  if (t.headers.get() != nullptr) SetOption(h, CURLOPT_HTTPHEADER, t.headers.get());
  // Every address a photo's connection goes to is looked at, so that neither a name that leads
  // to this machine nor a redirect can reach what the literal check let pass. Through a proxy,
  // only the proxy is connected to, and it may well be on this machine.
  if (!options_.private_hosts && ProxyFor(t.item.address, options_.policy.proxy).empty()) {
    SetOption(h, CURLOPT_OPENSOCKETFUNCTION, &Engine::OpenSocket);
    SetOption(h, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  }
}

// libcurl calls this once for each complete header line, of redirects too. Returning less than it
// was given would abort the transfer.
size_t PhotoSaver::Engine::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new answer (after a redirect, say)
    t->etag.clear();
    t->last_modified.clear();
    t->content_range.clear();
    t->retry_after.clear();
  } else if (StartsWithNoCase(line, "etag:")) {
    // The numbers passed to HeaderValue are the lengths of the names with their colons: "etag:"
    // has 5.
    t->etag = HeaderValue(line, 5);
  } else if (StartsWithNoCase(line, "last-modified:")) {
    t->last_modified = HeaderValue(line, 14);
  } else if (StartsWithNoCase(line, "content-range:")) {
    t->content_range = HeaderValue(line, 14);
  } else if (StartsWithNoCase(line, "retry-after:")) {
    t->retry_after = HeaderValue(line, 12);
  }
  return size * count;
}

// The answer's body begins: what it is decides where its bytes go, if anywhere.
size_t PhotoSaver::Engine::Begin(Transfer& t) {
  // Set first, so that the answer is judged once a try, with its first bytes. OnData has already
  // let only a 2xx status through.
  t.decided = true;
  CURL* h = t.easy.get();
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) type = nullptr;
  // A page sent with status 200 in place of the picture is caught here, before it can touch the
  // .part.
  if (const std::string media = MediaType(type); media.starts_with("text/")) {
    t.refusal = "not a picture: " + media;
    return 0;
  }
  if (t.to_memory()) {
    t.type = MediaType(type);
    return 1;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 206) {
    // With 1000 bytes kept, "bytes 0-1999/2000" starts at 0 and would put wrong bytes after them;
    // a missing or unreadable Content-Range does not match either. Done then asks for the whole
    // picture.
    if (!t.resumed || RangeStart(t.content_range) != t.offset) {
      t.start_over = true;
      return 0;
    }
  } else {
    // The whole picture comes (the server ignores ranges, or the picture changed): it
    // starts over.
    t.offset = 0;
    // The ETag comes first, Last-Modified stands in for it. With neither, the validator is empty
    // and a later try cannot go on from these bytes.
    t.validator = !t.etag.empty() ? t.etag : t.last_modified;
    // Without this, a 300-byte picture written over a 500-byte .part would keep 200 old bytes at
    // its end.
    if (!t.part.Truncate(0)) {
      t.write_error = FileErrorText("Cannot write file", t.PartPath(), LastFileError());
      return 0;
    }
  }
  // Puts the first new byte right after the kept ones, or at the start for a whole picture.
  if (!t.part.Seek(static_cast<std::int64_t>(t.offset))) {
    t.write_error = FileErrorText("Cannot write file", t.PartPath(), LastFileError());
    return 0;
  }
  // The index names the .part's photo and validator before its bytes come, so a run that is
  // cut short, however, leaves what the next one needs to go on from it.
  try {
    t.folder->Record({t.item.address, t.name, true, t.validator, 0});
    t.partial_recorded = true;
  } catch (const EFileError& e) {
    t.write_error = e.what();
    return 0;
  }
  return 1;
}

// Returning 0 makes libcurl abort the transfer with a write error. Whatever stops it here first
// leaves its reason in the transfer, which Done reads before the result code.
size_t PhotoSaver::Engine::OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return bytes;  // an error page: read and dropped
  if (!t->decided && t->engine->Begin(*t) == 0) return 0;
  // Tested before the bytes are written, so neither the .part nor the memory grows past the
  // maximum: 600 kept, 300 received and 200 more make 1100, too many for 1000.
  if (t->offset + t->received + bytes > t->engine->options_.max_bytes) {
    t->refusal = "larger than " + Megabytes(t->engine->options_.max_bytes);
    return 0;
  }
  if (t->to_memory()) {
    t->memory.append(data, bytes);
  } else if (!t->part.WriteAll({data, bytes})) {
    t->write_error = FileErrorText("Cannot write file", t->PartPath(), LastFileError());
    return 0;
  }
  t->received += bytes;
  // Counts what came over the network for folder photos. Bytes of a try that starts over are not
  // taken back.
  if (!t->to_memory()) t->engine->bytes_ += bytes;
  return bytes;
}

curl_socket_t PhotoSaver::Engine::OpenSocket(void* user, curlsocktype purpose,
                                             curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // Works on the resolved address that is about to be connected to, and runs again for each new
  // connection, so redirects are covered. Done refuses the photo once the flag is set, even if
  // another address of the same name could be reached.
  if (purpose == CURLSOCKTYPE_IPCXN && IsPrivateAddress(&address->addr)) {
    t->private_refused = true;
    return CURL_SOCKET_BAD;
  }
  return NewSocket(address->family, address->socktype, address->protocol);
}

// Ends a transfer for good. A fetch into memory hands its cause and status to on_fetched; a folder
// photo goes through End.
void PhotoSaver::Engine::Fail(std::unique_ptr<Transfer> t, const std::string& cause,
                              bool drop_part) {
  if (t->to_memory()) {
    long status = 0;
    // The status is read before Fetched, which gives the handle away. It is 0 when no answer came.
    if (t->easy) curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return Fetched(*t, status, cause);
  }
  const std::string part = t->PartPath();
  // Closed before the file is looked at and perhaps removed. An empty .part goes in any case, as
  // there is nothing in it to go on from.
  t->part.Close();
  const std::optional<FileFacts> facts = FactsOf(part);
  if (drop_part || (facts && facts->size == 0)) RemoveFile(part);
  if (t->easy) idle_handles_.push_back(std::move(t->easy));
  End(t->item, t->folder->PathOf(t->name), PhotoEnd::Result::Failed, 0, cause);
}

// Ends a transfer whose answer came whole. For a folder photo the order is: close the .part,
// rename it, note it in the index. The index thus calls a photo saved only once it stands under
// its real name.
void PhotoSaver::Engine::Finalize(std::unique_ptr<Transfer> t) {
  if (t->to_memory()) {
    long status = 0;
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return Fetched(*t, status, "");
  }
  const std::uint64_t bytes = t->offset + t->received;
  // An error in writing may show only when the file is closed, so a file that does not close well
  // is not given its real name.
  if (!t->part.Close()) {
    const std::string cause = FileErrorText("Cannot write file", t->PartPath(), LastFileError());
    Fail(std::move(t), cause, false);
    return;
  }
  // Never over another file: a name some other program took meanwhile gives way to the next.
  const std::string part = t->PartPath();
  for (;;) {
    const std::string path = t->folder->PathOf(t->name);
    if (RenameToNew(part, path)) break;
    if (!IsAlreadyThere(LastFileError())) {
      const std::string cause = FileErrorText("Cannot create file", path, LastFileError());
      Fail(std::move(t), cause, false);
      return;
    }
    // When "a.jpg" was taken meanwhile and the new name is "a (2).jpg", "a.jpg.part" becomes "a
    // (2).jpg.part", because PartPath follows the name. Finalize then starts again with the new
    // name.
    const std::string old_part = part;
    t->name = t->folder->ClaimAnother(t->item.address);
    if (!RenameOver(old_part, t->PartPath())) {
      const std::string cause = FileErrorText("Cannot create file", t->PartPath(), LastFileError());
      Fail(std::move(t), cause, false);
      return;
    }
    return Finalize(std::move(t));
  }
  const std::string path = t->folder->PathOf(t->name);
  idle_handles_.push_back(std::move(t->easy));
  try {
    // The last line for an address counts, so this one takes the place of the partial one written
    // by Begin.
    t->folder->Record({t->item.address, t->name, false, "", bytes});
  } catch (const EFileError& e) {
    // The photo is in the folder at `path`, yet it is reported as failed, because the index does
    // not list it as saved.
    End(t->item, path, PhotoEnd::Result::Failed, bytes,
        "saved, but not noted in the folder's index: " + std::string(e.what()));
    return;
  }
  End(t->item, path, PhotoEnd::Result::Saved, bytes, "");
}

// Decides what becomes of a transfer libcurl is through with: saved, started over, tried again
// later or failed.
void PhotoSaver::Engine::Done(CURL* easy, CURLcode rc) {
  auto found = running_.find(easy);
  if (found == running_.end()) return;
  std::unique_ptr<Transfer> t = std::move(found->second);
  // The transfer is out of running_ from here on and owned by `t`. The handle belongs to it and
  // can still be asked for its status after leaving the multi handle.
  running_.erase(found);
  curl_multi_remove_handle(multi_.get(), easy);
  LetGoOfJar(easy, options_.policy);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The reasons left by the callbacks come before `rc`, which says only that a callback aborted
  // the transfer. What the answer itself is to blame for drops the .part; a disk error keeps it.
  if (t->refusal) return Fail(std::move(t), *t->refusal, true);
  if (t->write_error) return Fail(std::move(t), *t->write_error, false);
  if (t->private_refused) {
    return Fail(std::move(t),
                "refused: " + HostOf(EffectiveUrl(easy, t->item.address)) +
                    " is on this machine or a private network",
                true);
  }
  // 416 comes, for example, when the .part already holds all 1000 bytes and "1000-" is asked for:
  // no byte is left to send.
  if (t->start_over || (status == 416 && t->resumed)) {
    // The .part does not fit what the server has now: the picture comes again, whole.
    if (++t->restarts > 2) return Fail(std::move(t), "the server's ranges do not fit", true);
    // Without a validator BeginTry cannot resume, so the next try asks for no range.
    t->validator.clear();
    if (!t->part.Truncate(0)) {
      return Fail(std::move(t), FileErrorText("Cannot write file", t->PartPath(), LastFileError()),
                  false);
    }
    t->part.Close();
    // Goes ahead of the queued photos, without a wait and without counting as a try.
    ready_.push_front(std::move(t));
    return;
  }
  if (rc == CURLE_OK && status >= 200 && status <= 299) return Finalize(std::move(t));

  FetchFailure failure;
  if (rc == CURLE_OK && status < 400) {
    failure.kind = FetchFailure::Kind::HttpStatus;  // a redirect not followed, say
    failure.http_status = status;
  } else if (rc == CURLE_FILESIZE_EXCEEDED) {
    return Fail(std::move(t), "larger than " + Megabytes(options_.max_bytes), true);
  } else {
    failure = Classify(easy, rc, status, t->item.address, options_.policy, t->error);
  }
  if (status >= 400 && !t->retry_after.empty()) {
    // Retry-After holds either seconds or a date; the current time is passed so that a date can be
    // turned into a wait.
    failure.retry_after = ParseRetryAfter(t->retry_after, std::time(nullptr));
  }
  // The try is counted first: PlanRetry gets 1 after the first failure.
  const RetryPlan plan = PlanRetry(failure, ++t->tries, options_.policy, Jitter());
  if (plan.retry) {
    // The handle, the name and the validator stay with the transfer, so the next try can go on
    // from the bytes in the .part.
    t->part.Close();
    t->due = Clock::now() + plan.wait;
    waiting_.push_back(std::move(t));
    return;
  }
  // A photo that is not there, not allowed, or not anything: its .part goes. One cut short by
  // a passing fault stays for the next run.
  const bool what_it_is = failure.kind == FetchFailure::Kind::HttpStatus && !IsTransient(failure);
  Fail(std::move(t), plan.give_up.empty() ? DescribeFailure(failure) : plan.give_up, what_it_is);
}

// Reports at most every 100 ms unless forced; Run forces the last one, so the final counts get
// out.
void PhotoSaver::Engine::Report(bool force) {
  if (!on_progress_) return;
  const auto now = Clock::now();
  if (!force && now - last_report_ < std::chrono::milliseconds(100)) return;
  last_report_ = now;
  on_progress_(Counts());
}

// The body of the saver's thread. Whatever way the loop ends, ended_ is set, or Finish would wait
// forever.
void PhotoSaver::Engine::Run() {
  try {
    Loop();
  } catch (const std::exception& e) {
    // libcurl itself failed (out of memory, say): no more photos can be saved.
    std::fprintf(stderr, "photos: %s\n", e.what());
  }
  // What is on its way (after a stop) stays in its .part for the next run.
  for (auto& [easy, t] : running_) {
    curl_multi_remove_handle(multi_.get(), easy);
    LetGoOfJar(easy, options_.policy);
  }
  running_.clear();
  // Before the lock is taken: Report calls Counts, which locks mutex_ itself.
  Report(true);
  std::lock_guard lock(mutex_);
  ended_ = true;
  busy_ = false;
  ended_cv_.notify_all();
}

// One pass takes what callers left, applies calls-off, prepares new items, brings back due
// retries, fills the free places, lets libcurl work, handles what ended and then sleeps until
// there is more to do.
void PhotoSaver::Engine::Loop() {
  std::vector<std::uint64_t> called_off;
  for (;;) {
    std::deque<Item> fresh;
    bool finishing = false;
    {
      std::lock_guard lock(mutex_);
      // Swapped out so that the lock is not held while photos are prepared. busy_ is set under the
      // same lock, so Idle does not see a moment in which items are in neither place.
      fresh.swap(inbox_);
      called_off.swap(called_off_);
      finishing = finishing_;
      busy_ = true;
    }
    if (stop_.stop_requested()) break;
    if (!called_off.empty()) {
      // A fetch and its call-off may arrive in the same pass; such a fetch is dropped before it is
      // prepared.
      std::erase_if(fresh, [&](const Item& item) {
        return item.to_memory() &&
               std::find(called_off.begin(), called_off.end(), item.ticket) != called_off.end();
      });
      CallOffUnderway(called_off);
      called_off.clear();
    }
    for (auto& item : fresh) Prepare(std::move(item));
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if ((*it)->due <= now) {
        ready_.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    // Read once a pass, so that the loop below and the test after curl_multi_perform go by the
    // same limit.
    const auto at_once = static_cast<std::size_t>(at_once_.load());
    while (running_.size() < at_once && !ready_.empty()) {
      auto t = std::move(ready_.front());
      ready_.pop_front();
      Start(std::move(t));
    }
    if (running_.empty() && ready_.empty() && waiting_.empty()) {
      std::lock_guard lock(mutex_);
      // Looked at again under the lock: photos added since the swap keep the saver busy and get
      // their turn before it may finish.
      if (inbox_.empty()) {
        busy_ = false;
        if (finishing || finishing_) break;
      }
    }
    int still = 0;
    CheckMulti(curl_multi_perform(multi_.get(), &still));
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      // The handle and result are read from the message before Done takes the handle out of the
      // multi handle, after which the message is no longer valid.
      if (message->msg == CURLMSG_DONE) Done(message->easy_handle, message->data.result);
    }
    Report(false);
    // An ended photo left a place free and another is ready, so the next pass starts it without
    // sleeping.
    if (!ready_.empty() && running_.size() < at_once) continue;
    if (running_.empty() && ready_.empty() && waiting_.empty()) {
      // The last photo just ended: new ones, or the end, are looked at now, not after a wait.
      std::lock_guard lock(mutex_);
      if (!inbox_.empty() || finishing_) continue;
    }
    int timeout = 1000;
    for (const auto& t : waiting_) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(t->due - Clock::now());
      // The wait only gets shorter: retries due in 2500 ms and 300 ms give 1000, then 300. One
      // already overdue gives 0.
      timeout = std::clamp(static_cast<int>(wait.count()), 0, timeout);
    }
    // Sleeps until a socket has something, the time is up or Wake is called.
    CheckMulti(curl_multi_poll(multi_.get(), nullptr, 0, timeout, nullptr));
  }
}

PhotoSaver::PhotoSaver(PhotoSaverOptions options, OnEnd on_end, OnProgress on_progress,
                       std::stop_token stop)
    : engine_(std::make_unique<Engine>(std::move(options), std::move(on_end),
                                       std::move(on_progress), std::move(stop))) {
  EnsureDownloadServiceReady();
  // Started last, with the engine complete. The thread uses a plain pointer to it, which holds
  // because the destructor joins the thread before engine_ goes.
  thread_ = std::thread([engine = engine_.get(), background = engine_->Background()] {
    // Called on the new thread, ahead of any work, and not on the caller's.
    if (background) GiveWayToOtherWork();
    engine->Run();
  });
}

// Waits until all photos have ended. To leave sooner, request a stop through the token first.
PhotoSaver::~PhotoSaver() {
  Finish();
}

void PhotoSaver::Add(const std::string& folder, const std::string& account,
                     std::span<const std::string> addresses, const std::string& page) {
  engine_->Add(folder, account, addresses, page);
}

std::uint64_t PhotoSaver::Fetch(const std::string& address, const std::string& page,
                                OnFetched on_fetched) {
  return engine_->Fetch(address, page, std::move(on_fetched));
}

void PhotoSaver::CallOff(std::uint64_t ticket) {
  engine_->CallOff(ticket);
}

void PhotoSaver::SetTransfersAtOnce(int jobs) {
  engine_->SetTransfersAtOnce(jobs);
}

// A second call finds the thread joined and does nothing. Not to be called from a callback: that
// runs on the saver's thread, which would wait for its own end.
void PhotoSaver::Finish() {
  if (!thread_.joinable()) return;
  engine_->Finish();
  thread_.join();
}

PhotoCounts PhotoSaver::Counts() const {
  return engine_->Counts();
}

bool PhotoSaver::Idle() const {
  return engine_->Idle();
}

}  // namespace picvault

// The least a check of followed accounts could cost on one loop while it does what each check
// does: the accounts claimed from the library in batches, each one's result file locked and its
// saved list read, its first page fetched as bench/read_floor fetches (one thread, one libcurl
// multi handle, PARALLEL transfers at once), its photos found with the built-in page rules and
// looked up in that list, a line on standard error, and its run recorded through the recorder,
// which lets go of the lock once the record is in (or, with "recorder" in WITHOUT, on the loop's
// own thread: the records of each batch in one transaction before its next claim). Against curl
// fetching the same first pages it says what a check could cost if its harvests ran as steps on one
// loop; against the harvester's own check, what its thread a job costs. Only for accounts with
// nothing new (it writes no file).
//
//   check_floor LIBRARY ARCHIVE [PARALLEL [WITHOUT]]
//       LIBRARY as bench/make_followed made it, ARCHIVE where it mounts the shared folder;
//       WITHOUT leaves parts out, to see what each costs: "records", "locks", "recorder", or
//       several of them ("records,locks", "recorder,locks")
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/transfer_loop.h"
#include "engine/result_store.h"
#include "follow/checks.h"
#include "follow/run_recorder.h"
#include "store/file_lock.h"
#include "store/memory_reuse.h"
#include "store/result_file.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"
#include "viewer/viewer_profile.h"

namespace {

using picvault::bench::Check;

struct Slot {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{curl_easy_init(), &curl_easy_cleanup};
  std::string page;
  picvault::Followed account;
  std::optional<picvault::FileLock> lock;
  picvault::SavedList saved;
  picvault::Seconds started = 0;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  static_cast<Slot*>(user)->page.append(data, size * count);
  return size * count;
}

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) std::abort();
}

// The library's own work, without the recorder: a library that cannot be used ends the run.
template <typename Work>
void OnLibrary(const Work& work) {
  try {
    work();
  } catch (const picvault::ELibraryError& e) {
    Say(std::string("check_floor: ") + e.what());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  picvault::KeepFreedPageMemory();  // as the harvester does
  if (argc < 3) {
    std::fputs("usage: check_floor LIBRARY ARCHIVE [PARALLEL [records,locks,recorder]]\n", stderr);
    return 2;
  }
  const std::size_t parallel = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4;
  const std::string_view without = argc > 4 ? argv[4] : "";
  const bool records = without.find("records") == std::string_view::npos;
  const bool locks = without.find("locks") == std::string_view::npos;
  const bool threaded = without.find("recorder") == std::string_view::npos;
  if (parallel == 0 || !Check(curl_global_init(CURL_GLOBAL_DEFAULT))) return 2;
  const std::string holder = picvault::ClaimHolder({});
  const picvault::LibraryPlace place{"", argv[2]};
  std::optional<picvault::RunRecorder> recorder;
  std::optional<picvault::Library> own;  // without the recorder
  if (threaded) {
    recorder.emplace(argv[1], Say, place);
  } else {
    OnLibrary([&] {
      own.emplace(argv[1]);
      own->Place(place);
    });
  }
  // Changes waiting for the next claim, without the recorder (each lock goes with its record).
  std::vector<std::function<void(picvault::Library&)>> unwritten;
  auto write = [&] {
    if (unwritten.empty()) return;
    OnLibrary([&] {
      own->InOneTransaction(unwritten.size(), [&](std::size_t i) { unwritten[i](*own); });
    });
    unwritten.clear();
  };
  // A change to the library, through the recorder or after the changes before it.
  auto post = [&](std::function<void(picvault::Library&)> change) {
    if (recorder) {
      recorder->Post(std::move(change));
    } else {
      unwritten.push_back(std::move(change));
    }
  };
  const picvault::ViewerProfile& profile = picvault::DefaultProfile();
  const picvault::Seconds since = picvault::Now();
  std::deque<picvault::Followed> claimed;
  bool none_left = false;
  // The next account, claimed in batches as the harvester's checks claim them.
  auto next_account = [&]() -> std::optional<picvault::Followed> {
    if (claimed.empty() && !none_left) {
      const auto claim = [&](picvault::Library& library) {
        const picvault::Seconds now = picvault::Now();
        for (auto& account : library.ClaimDue(holder, now, now + 300, 12, since)) {
          claimed.push_back(std::move(account));
        }
      };
      if (recorder) {
        recorder->Claim(claim);
      } else {
        write();
        OnLibrary([&] { claim(*own); });
      }
      none_left = claimed.empty();
    }
    if (claimed.empty()) return std::nullopt;
    picvault::Followed account = std::move(claimed.front());
    claimed.pop_front();
    return account;
  };
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  std::vector<Slot> slots(parallel);
  std::size_t running_slots = 0, pages = 0;
  // The slot's next account: its lock, its saved list, its first page asked for. False when
  // none is left.
  auto start = [&](Slot& slot) -> bool {
    for (;;) {
      std::optional<picvault::Followed> account = next_account();
      if (!account) return false;
      slot.account = std::move(*account);
      const std::string& path = slot.account.result_path;
      long other = 0;
      if (locks) {
        slot.lock = picvault::FileLock::TryTake(picvault::ResultLockPath(path), &other, path);
        if (!slot.lock) continue;
      }
      slot.saved = picvault::ReadSavedList(path).value_or(picvault::SavedList{});
      slot.started = picvault::Now();
      slot.page.clear();
      const std::string url =
          picvault::UserGalleryAddress(profile, slot.account.viewer, slot.account.name);
      CURL* h = slot.easy.get();
      return Check(curl_easy_setopt(h, CURLOPT_URL, url.c_str())) &&
             Check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) &&  // as the harvester's
             Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData)) &&
             Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&slot))) &&
             Check(curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(&slot))) &&
             Check(curl_multi_add_handle(multi.get(), h));
    }
  };
  // The page's photos against the saved list, said and recorded; the lock goes with the record.
  auto end = [&](Slot& slot) {
    const std::vector<std::string_view> lines = picvault::SavedLines(slot.saved);
    const std::unordered_set<std::string_view> saved(lines.begin(), lines.end());
    const std::vector<std::string> found = picvault::ScanPageBytes(profile, slot.page).found.photos;
    std::size_t fresh = 0;
    for (const std::string& address : found) fresh += saved.contains(address) ? 0 : 1;
    Say(slot.account.name + ": 1 page, " + std::to_string(found.size()) + " addresses, " +
        std::to_string(fresh) + " new addresses; page 1 holds addresses already saved");
    picvault::RunEnd record;
    // The leases are kept to the run's end, as a check of every account keeps them (what it
    // checked is not claimed again), and let go of together.
    record.ended = picvault::Now();
    record.pages = 1;
    record.addresses = static_cast<std::int64_t>(found.size());
    record.found = static_cast<std::int64_t>(fresh);
    record.ending = "saved";
    record.check = picvault::RunEnd::Check::kSucceeded;
    record.photos = static_cast<std::int64_t>(lines.size());
    if (!records) {
      slot.lock.reset();
      return;
    }
    std::shared_ptr<picvault::FileLock> lock;
    if (slot.lock) lock = std::make_shared<picvault::FileLock>(std::move(*slot.lock));
    slot.lock.reset();
    post([lock, name = slot.account.name, file = picvault::LibraryName(slot.account.result_path),
          started = slot.started, record](picvault::Library& library) {
      library.RecordRun(name, file, picvault::kCliFace, started, 0, record);
    });
  };
  for (auto& slot : slots) {
    if (!start(slot)) break;
    ++running_slots;
  }
  const bool driven =
      picvault::bench::DriveTransfers(multi.get(), running_slots, [&](void* user, bool& again) {
        end(*static_cast<Slot*>(user));
        ++pages;
        again = start(*static_cast<Slot*>(user));
        return true;
      });
  if (!driven) return 1;
  post([&holder](picvault::Library& library) { library.ReleaseLeases(holder); });
  if (!recorder) write();
  std::fprintf(stderr, "check_floor: %zu accounts checked\n", pages);
  return 0;
}

// The least a harvester that reads its pages could cost: every address of a list fetched as
// curl --parallel fetches them (one thread, one libcurl multi handle, PARALLEL transfers at once,
// each over a connection it keeps), and each page, once whole, read with the built-in page rules
// (its next-page link, its photos and their rewrites), without a chain to follow, a file to
// write or anything to print. Against curl writing the same pages to /dev/null, it says how much
// of a harvest's time is the reading itself. It reads 16 KB at a time, libcurl's default, as curl
// does: in one loop a read costs no wake-up, and with the harvester's 256 KB buffer this loop
// spent a fifth of its time in page faults under recv.
//
//   read_floor URL_FILE [PARALLEL [fetch | DIR]]
//       prints the pages read and the photo addresses found; with "fetch", the pages are not
//       read; with a folder, each page's addresses are also written as the harvester writes them
//       (to DIR/ACCOUNT.txt, one write a page, and to standard output as "ACCOUNT<tab>ADDRESS")
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/transfer_loop.h"
#include "store/file_io.h"
#include "store/memory_reuse.h"
#include "store/result_file.h"
#include "viewer/page_chain.h"
#include "viewer/viewer_profile.h"

using picvault::bench::Check;

namespace {

struct Slot {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{curl_easy_init(), &curl_easy_cleanup};
  std::string page;
  std::string account;
};

// The account a gallery page's address names: /n/ACCOUNT?... or /n/ACCOUNT/?...
std::string AccountOf(const std::string& url) {
  const auto at = url.find("/n/");
  if (at == std::string::npos) return "unknown";
  const auto end = url.find_first_of("/?", at + 3);
  return url.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
  static_cast<Slot*>(user)->page.append(data, size * count);
  return size * count;
}

}  // namespace

// All of `text` to standard output.
bool WriteOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int main(int argc, char** argv) {
  picvault::KeepFreedPageMemory();  // as the harvester does
  if (argc < 2) {
    std::fputs("usage: read_floor URL_FILE [PARALLEL [fetch | DIR]]\n", stderr);
    return 2;
  }
  std::vector<std::string> urls;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) urls.push_back(line);
  }
  const std::size_t parallel = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
  const std::string mode = argc > 3 ? argv[3] : "";
  const bool read = mode != "fetch";
  const std::string folder = read ? mode : "";
  std::map<std::string, picvault::File> files;
  if (urls.empty() || parallel == 0) return 2;
  if (!Check(curl_global_init(CURL_GLOBAL_DEFAULT))) return 1;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  const picvault::ViewerProfile& profile = picvault::DefaultProfile();
  std::vector<Slot> slots(parallel);
  std::size_t next = 0, pages = 0, photos = 0, running_slots = 0;
  auto start = [&](Slot& slot) -> bool {
    slot.page.clear();
    slot.account = AccountOf(urls[next]);
    CURL* h = slot.easy.get();
    return Check(curl_easy_setopt(h, CURLOPT_URL, urls[next++].c_str())) &&
           Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData)) &&
           Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&slot))) &&
           Check(curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(&slot))) &&
           Check(curl_multi_add_handle(multi.get(), h));
  };
  for (auto& slot : slots) {
    if (next == urls.size()) break;
    if (!start(slot)) return 1;
    ++running_slots;
  }
  const bool driven =
      picvault::bench::DriveTransfers(multi.get(), running_slots, [&](void* user, bool& again) {
        Slot& slot = *static_cast<Slot*>(user);
        if (read) {
          const std::vector<std::string> found =
              picvault::ScanPageBytes(profile, slot.page).found.photos;
          photos += found.size();
          if (!folder.empty() && !found.empty()) {
            picvault::File& file = files[slot.account];
            if (!file) {
              const std::string path = folder + "/" + slot.account + ".txt";
              file = picvault::File::FromNative(
                  ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
              if (!file) return false;
            }
            std::string out;
            for (const auto& address : found) {
              out.append(slot.account).append(1, '\t').append(address).append(1, '\n');
            }
            if (!file.WriteAll(picvault::ResultFileText(found)) || !WriteOut(out)) return false;
          }
        }
        ++pages;
        again = next < urls.size();
        return !again || start(slot);
      });
  if (!driven) return 1;
  std::printf("%zu pages read, %zu photo addresses\n", pages, photos);
  return 0;
}

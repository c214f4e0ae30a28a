// Writes a library as a long use leaves it, for the library's figures:
//   make_library FILE ACCOUNTS RUNS ADDRESSES
// ACCOUNTS followed accounts (a0000, a0001, ...), each with RUNS checks, each of which found
// ADDRESSES addresses new (http://viewer.example/photos/aNNNN/R-I_7.jpg), a day apart.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "follow/checks.h"
#include "library/library.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_library FILE ACCOUNTS RUNS ADDRESSES\n");
    return 2;
  }
  const int accounts = std::atoi(argv[2]), runs = std::atoi(argv[3]),
            addresses = std::atoi(argv[4]);
  picvault::Library library(argv[1]);
  const picvault::Seconds start = picvault::Now() - static_cast<picvault::Seconds>(runs) * 86400;
  for (int a = 0; a < accounts; ++a) {
    char name[16];
    std::snprintf(name, sizeof name, "a%04d", a);
    picvault::FollowRequest request;
    request.name = name;
    request.result_path = std::string("/srv/picvault/") + name + ".txt";
    library.Follow(request, 0);
    for (int r = 0; r < runs; ++r) {
      const picvault::Seconds ended = start + static_cast<picvault::Seconds>(r) * 86400;
      const std::int64_t run =
          library.BeginRun(name, request.result_path, picvault::kCliFace, ended - 5);
      picvault::RunEnd end;
      end.ended = ended;
      end.pages = 1;
      end.addresses = addresses;
      end.found = addresses;
      end.ending = "saved";
      end.check = picvault::RunEnd::Check::kSucceeded;
      end.photos = static_cast<std::int64_t>(r + 1) * addresses;
      for (int i = 0; i < addresses; ++i) {
        end.new_addresses.push_back("http://viewer.example/photos/" + std::string(name) + "/" +
                                    std::to_string(1000000 + r) + "-" + std::to_string(i) +
                                    "_7.jpg");
      }
      library.EndRun(run, end);
    }
  }
  return 0;
}

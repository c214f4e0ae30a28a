// Follows many accounts at once, for the shared library's figures:
//   make_followed LIBRARY MOUNT VIEWER NAMES [FIRST COUNT]
// Each account named in the file NAMES (one a line; COUNT of them from line FIRST, else all) is
// followed with its result file MOUNT/out/NAME.txt (MOUNT: where this machine mounts the shared
// folder, so the library keeps the path relative to it) and VIEWER, and given one check that
// ended well two days ago: due now, with its gallery already in its result file.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "follow/checks.h"
#include "library/library.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: make_followed LIBRARY MOUNT VIEWER NAMES [FIRST COUNT]\n");
    return 2;
  }
  std::vector<std::string> names;
  std::ifstream in(argv[4]);
  if (!in) {
    std::fprintf(stderr, "make_followed: cannot read %s\n", argv[4]);
    return 1;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  std::size_t first = 0, count = names.size();
  if (argc == 7) {
    first = std::strtoul(argv[5], nullptr, 10);
    count = std::strtoul(argv[6], nullptr, 10);
  }
  try {
    picvault::Library library(argv[1]);
    library.SetArchive(argv[2]);
    const picvault::Seconds ended = picvault::Now() - 2 * 86400;
    const std::size_t last = std::min(first + count, names.size());
    library.InOneTransaction(last > first ? last - first : 0, [&](std::size_t k) {
      const std::size_t i = first + k;
      picvault::FollowRequest request;
      request.name = names[i];
      request.result_path = std::string(argv[2]) + "/out/" + names[i] + ".txt";
      request.viewer = argv[3];
      library.Follow(request, 0);
      const std::int64_t run =
          library.BeginRun(names[i], request.result_path, picvault::kCliFace, ended - 1);
      picvault::RunEnd end;
      end.ended = ended;
      end.pages = 1;
      end.ending = "complete";
      end.check = picvault::RunEnd::Check::kSucceeded;
      library.EndRun(run, end);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_followed: %s\n", e.what());
    return 1;
  }
  return 0;
}

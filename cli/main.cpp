// picvault-cli: the harvest without the window.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/harvester.h"
#include "harvest/page_rules.h"
#include "picvault/build_settings.h"
#include "platform/download_url.h"
#include "platform/file_io.h"
#include "platform/result_file.h"
#include "platform/settings.h"

namespace {

constexpr char kUsage[] =
    "usage: picvault-cli [--viewer HOST[:PORT]] [--output FILE] (ACCOUNT | --pod | --popular)\n"
    "\n"
    "Harvests the full-size photo addresses of a gallery: ACCOUNT's, the \"photooftheday\"\n"
    "gallery (--pod) or the popular one (--popular). Every address is printed as it is found\n"
    "and the result file holds the whole list after every address.\n"
    "\n"
    "  --viewer HOST[:PORT]  the gallery viewer (default: PICVAULT_VIEWER_HOST, "
    "else " PICVAULT_DEFAULT_VIEWER_HOST
    ")\n"
    "  --output FILE         the result file (default: ACCOUNT.txt, photooftheday.txt or\n"
    "                        popular.txt in the current folder)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when the last page was reached, 1 when a fetch or a write failed,\n"
    "2 on bad usage.\n";

int BadUsage(const std::string& why) {
  std::fprintf(stderr, "picvault-cli: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using picvault::cli::HarvestRequest;
  HarvestRequest request;
  std::string viewer = picvault::ViewerHost();
  std::string output;
  bool gallery_given = false;
  auto choose = [&](HarvestRequest::Gallery gallery, std::string account) {
    if (gallery_given) return false;
    gallery_given = true;
    request.gallery = gallery;
    request.account = std::move(account);
    return true;
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("picvault-cli " PICVAULT_VERSION);
      return 0;
    }
    if (arg == "--viewer" || arg == "--output") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0')
        return BadUsage(std::string(arg) + " needs a value");
      (arg == "--viewer" ? viewer : output) = argv[++i];
    } else if (arg == "--pod") {
      if (!choose(HarvestRequest::Gallery::Pod, "photooftheday"))
        return BadUsage("one gallery at a time");
    } else if (arg == "--popular") {
      if (!choose(HarvestRequest::Gallery::Popular, "popular"))
        return BadUsage("one gallery at a time");
    } else if (arg.starts_with("--") && arg != "--") {
      return BadUsage("unknown option " + std::string(arg));
    } else {
      if (arg == "--") {
        if (++i >= argc) return BadUsage("an account name must follow --");
      }
      const std::string account(picvault::Trim(argv[i]));
      if (account.empty()) return BadUsage("the account name is blank");
      if (!choose(HarvestRequest::Gallery::Account, account))
        return BadUsage("one gallery at a time");
    }
  }
  if (!gallery_given) return BadUsage("name an account, or --pod, or --popular");
  if (viewer.empty() || viewer.find_first_of("/?#@ \t") != std::string::npos) {
    return BadUsage("--viewer takes HOST or HOST:PORT");
  }
  request.viewer_base = "http://" + viewer;
  if (output.empty()) {
    try {
      output = picvault::ResultFileName(request.account);
    } catch (const picvault::EFileError& e) {
      std::fprintf(stderr, "picvault-cli: %s (give a file with --output)\n", e.what());
      return 1;
    }
  }
  request.output_path = output;

  try {
    picvault::EnsureDownloadServiceReady();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picvault-cli: %s\n", e.what());
    return 1;
  }
  return picvault::cli::Harvest(request, stdout, stderr);
}

/*
 * Walks a gallery page by page, printing photo addresses to one stream and progress to the other.
 * Harvest takes the next page's address from the text of the current page, and an empty address
 * ends its loop. The following fetch is started before the current page's photos are handled, so
 * download and saving overlap. The list of addresses found so far is shared by the result file and
 * the running totals that ProgressReport shows.
 */
#include "cli/harvester.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/page_fetcher.h"
#include "harvest/page_chain.h"
#include "harvest/page_rules.h"
#include "platform/download_url.h"
#include "platform/file_io.h"
#include "platform/page_text.h"
#include "platform/result_file.h"

namespace picvault::cli {
namespace {

std::string Kilobytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  return text;
}

// Progress on standard error: one live line on a terminal, a plain line per page elsewhere.
class ProgressReport {
 public:
  explicit ProgressReport(std::FILE* err) : err_(err), live_(::isatty(::fileno(err)) == 1) {}

  void Receiving(int page, std::size_t bytes, std::size_t addresses) {
    if (!live_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one redraw in 100 ms; updates in between are dropped, and PageDone draws the page's
    // final figures without this limit.
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::fprintf(err_, "\r\x1b[Kpage %d  %s  %zu addresses", page, Kilobytes(bytes).c_str(),
                 addresses);
    std::fflush(err_);
  }

  void PageDone(int page, std::size_t bytes, std::size_t addresses) {
    // The live line gets no newline, so the next page draws over it and Summary has to erase it
    // first.
    if (live_) {
      std::fprintf(err_, "\r\x1b[Kpage %d  %s  %zu addresses", page, Kilobytes(bytes).c_str(),
                   addresses);
    } else {
      std::fprintf(err_, "page %d: %zu bytes, %zu addresses\n", page, bytes, addresses);
    }
    std::fflush(err_);
  }

  void Summary(int pages, std::size_t addresses, const std::string& ending) {
    if (live_) std::fputs("\r\x1b[K", err_);
    std::fprintf(err_, "picvault-cli: %d page%s fetched, %zu address%s found; %s\n", pages,
                 pages == 1 ? "" : "s", addresses, addresses == 1 ? "" : "es", ending.c_str());
    std::fflush(err_);
  }

 private:
  std::FILE* err_;
  bool live_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int Harvest(const HarvestRequest& request, std::FILE* out, std::FILE* err) {
  ProgressReport progress(err);
  std::vector<std::string> lines;
  int pages = 0;
  try {
    ResultFileWriter result_file;
    PageChain chain;
    PageFetcher fetcher;
    // Account and Pod both go by request.account; only Popular has an address that needs none.
    std::string url = request.gallery == HarvestRequest::Gallery::Popular
                          ? PopularGalleryAddress(request.viewer_base)
                          : UserGalleryAddress(request.viewer_base, request.account);
    chain.Visit(url);
    fetcher.Start(url);
    while (!url.empty()) {
      const int page = pages + 1;
      std::string bytes;
      try {
        bytes = fetcher.Wait(
            [&](std::uint32_t received) { progress.Receiving(page, received, lines.size()); });
      } catch (const std::exception& e) {
        std::fflush(out);
        progress.Summary(pages, lines.size(),
                         "page " + std::to_string(page) + " failed: " + e.what());
        return 1;
      }
      // Counted only once the page has arrived: if the fetch of page 4 fails, the summary says 3
      // pages fetched, while a later error in the same round says 4.
      pages = page;
      const PageText text = PageTextFromBytes(bytes);
      // The next page is asked for before this one's photos are saved, so it travels meanwhile.
      url.clear();
      // Without a marker url stays empty, and the loop ends after this page's photos are saved.
      if (const auto marker = LastNextPageMarker(text)) {
        url = NextGalleryAddress(request.viewer_base, request.account, *marker);
        if (chain.Seen(url)) url.clear();  // a link back to a page already read ends the chain
      }
      if (!url.empty()) {
        chain.Visit(url);
        fetcher.Start(url);
      }
      result_file.Recheck();
      ForEachPhotoAddress(text, kPhotoPattern, [&](std::string address) {
        // Printing comes before the move into `lines`, after which the string's content can't be
        // relied on.
        std::fwrite(address.data(), 1, address.size(), out);
        std::fputc('\n', out);
        lines.push_back(std::move(address));
        result_file.Save(request.output_path, lines, 0);
      });
      std::fflush(out);
      progress.PageDone(page, bytes.size(), lines.size());
    }
  } catch (const std::exception& e) {
    // A page may have been cut short halfway; the addresses already printed from it are pushed out
    // before the summary.
    std::fflush(out);
    progress.Summary(pages, lines.size(), "page " + std::to_string(pages) + ": " + e.what());
    return 1;
  }
  progress.Summary(pages, lines.size(), "the last page was reached");
  return 0;
}

}  // namespace picvault::cli

#include "cli/viewer_check.h"

#include <optional>
#include <string_view>

#include "net/download_url.h"
#include "photos/photo_hosts.h"
#include "photos/photo_saver.h"
#include "photos/picture_header.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"

namespace picvault::cli {

namespace {

// What one page of the gallery held.
struct PageSeen {
  // Stays false when the fetch or the reading of the photos failed; verdict_ then holds the
  // reason, and the other fields are not to be relied on.
  bool fetched = false;
  std::string url;
  std::size_t photos = 0;
  std::string first_photo, first_thumbnail;
  std::optional<std::string> marker;
  std::string next_url;
  std::optional<BarePage> bare;  // when it held neither a photo nor a next-page link
};

class Check {
 public:
  Check(const CheckRequest& request, const Settings& settings, const ViewerProfile& profile,
        std::FILE* out, std::stop_token stop)
      : request_(request),
        settings_(settings),
        profile_(profile),
        policy_(HarvestPolicy(settings.policy, profile)),
        out_(out),
        stop_(std::move(stop)) {}

  int Run() {
    Line("profile: " + profile_.name +
         (profile_.source.empty() ? std::string(" (built in)") : " (" + profile_.source + ")"));
    Line("viewer: " + request_.viewer_base);
    PageSeen first = Page(1, request_.first_url);
    if (!first.fetched) return Verdict(false, verdict_);
    // An empty gallery is a success and ends the check with status 0, as there is no photo to try;
    // another kind of bare page 1 fails below.
    if (first.bare == BarePage::kEmptyGallery) {
      return Verdict(true, "the gallery is empty, as " + profile_.name + " tells an empty one");
    }
    if (first.bare) return Verdict(false, NotUnderstoodText(profile_, request_.account));
    PageSeen second;
    if (!first.next_url.empty()) {
      second = Page(2, first.next_url);
      if (!second.fetched) return Verdict(false, verdict_);
      if (second.bare) {
        return Verdict(false,
                       "page 2, where page 1's next-page link leads, holds no photo and no "
                       "next-page link: the next-page rules of " +
                           profile_.name + " may no longer fit the viewer");
      }
    }
    // Page 1 may hold a link but no photo, and then page 2's first photo is tried. With no page 2,
    // second still counts 0 photos.
    const PageSeen& with_photo = first.photos > 0 ? first : second;
    if (with_photo.photos == 0) return Verdict(false, "no photo was found on the pages looked at");
    return Photo(with_photo);
  }

 private:
  void Line(const std::string& text) {
    // Flushed line by line, so the findings so far can be seen while a slow fetch runs.
    std::fputs((text + "\n").c_str(), out_);
    std::fflush(out_);
  }

  int Verdict(bool ok, const std::string& text) {
    Line(std::string("verdict: ") + (ok ? "ok: " : "") + text);
    return ok ? 0 : 1;
  }

  // Fetches one page, then reads it. The judge scans the bytes as part of the fetch, so a
  // challenge counts as a failed fetch; the photos are counted afterwards. A download or reading
  // error is reported here and returned as a page with fetched false.
  PageSeen Page(int number, const std::string& url) {
    PageSeen seen;
    seen.url = url;
    const std::string name = "page " + std::to_string(number);
    Line(name + ": " + url);
    std::string bytes;
    ScannedPage scanned;
    FetchReport report;
    try {
      report = FetchToMemory(
          url, policy_, bytes, {},
          [&](const FetchFailure& failure, int retry, int retries, std::chrono::milliseconds wait) {
            std::fprintf(stderr, "picvault-cli: %s: %s\n", name.c_str(),
                         RetryNoticeText(failure, retry, retries, wait).c_str());
          },
          [&]() -> std::optional<FetchFailure> {
            // Scanned anew at each call, so that scanned matches the bytes of the try that came
            // through.
            scanned = ScanPageBytes(profile_, bytes);
            if (!scanned.found.bare()) return std::nullopt;
            return ChallengeFailure(profile_, scanned.Text(bytes), false);
          },
          stop_);
    } catch (const EDownloadError& e) {
      Line("  " + std::string(e.what()));
      verdict_ = e.kind() == FetchFailure::Kind::Challenge
                     ? std::string(e.what()) +
                           " (a cookie file from a browser that passed it, "
                           "--cookies FILE, may help)"
                     : name + " could not be fetched: " + e.what();
      return seen;
    } catch (const EPageNotRead& e) {
      Line("  " + std::string(e.what()));
      verdict_ = name + ": " + e.what();
      return seen;
    }
    seen.fetched = true;
    const PageText& text = scanned.Text(bytes);
    try {
      ForEachPhoto(profile_, text, [&](std::string_view full, std::string_view thumbnail) {
        // The count before the increment is compared, so the first photo's addresses are kept and
        // later photos are merely counted.
        if (seen.photos++ == 0) {
          seen.first_photo = full;
          seen.first_thumbnail = thumbnail;
        }
      });
      if (scanned.found.bare()) seen.bare = ReadBarePage(profile_, text, number == 1);
    } catch (const EPageNotRead& e) {
      Line("  " + std::string(e.what()));
      verdict_ = name + ": " + e.what();
      // fetched was set before the photos were read; taking it back makes Run stop and report
      // verdict_.
      seen.fetched = false;
      return seen;
    }
    seen.marker = scanned.found.next_marker;
    Line("  HTTP " + std::to_string(report.status) + ", " + std::to_string(bytes.size()) +
         " bytes, " + std::to_string(seen.photos) + (seen.photos == 1 ? " photo" : " photos"));
    if (seen.marker) {
      seen.next_url =
          NextGalleryAddress(profile_, request_.viewer_base, request_.account, *seen.marker);
      Line("  next-page marker: " + *seen.marker + " -> " + seen.next_url);
    } else {
      Line("  no next-page link");
    }
    if (seen.photos > 0) {
      Line("  first photo: " + seen.first_photo);
      Line("  its thumbnail: " + seen.first_thumbnail);
    }
    if (seen.bare == BarePage::kEmptyGallery)
      Line("  an empty gallery's page, as " + profile_.name + " tells one");
    return seen;
  }

  // The last step of the check: its result is the exit status. The callback keeps the photo in
  // memory, and it is judged once the saver is gone.
  int Photo(const PageSeen& page) {
    Line("photo: " + page.first_photo);
    PhotoSaverOptions options{policy_,
                              1,
                              settings_.photos.max_bytes,
                              ViewerOnPrivateNetwork(request_.viewer_base),
                              profile_.photo_headers,
                              request_.viewer_base + "/"};
    std::optional<FetchedPhoto> fetched;
    {
      PhotoSaver saver(options, nullptr, nullptr, stop_);
      saver.Fetch(page.first_photo, page.url,
                  [&fetched](FetchedPhoto photo) { fetched = std::move(photo); });
      saver.Finish();  // the saver's thread has ended: `fetched` is this thread's again
    }
    // No photo handed over by the time Finish returned is told as a stop, apart from a photo that
    // came with a cause of failure.
    if (!fetched) return Verdict(false, "stopped");
    if (!fetched->ok()) {
      Line("  " + fetched->cause);
      return Verdict(false, "the first photo did not come: " + fetched->cause);
    }
    const bool picture = IsPicture(*fetched);
    Line("  HTTP " + std::to_string(fetched->status) + ", " +
         (fetched->type.empty() ? std::string("no type") : fetched->type) + ", " +
         std::to_string(fetched->bytes.size()) + " bytes" +
         (picture ? ": a picture" : ": not a picture"));
    if (!picture) return Verdict(false, "the first photo is not a picture");
    return Verdict(
        true, "the pages read as " + profile_.name + " expects, and the first photo is a picture");
  }

  // An image type, or the first bytes of a picture Picvault shows.
  static bool IsPicture(const FetchedPhoto& photo) {
    if (photo.type.starts_with("image/")) return true;
    return FormatOf(photo.bytes) != PictureFormat::kNone;
  }

  const CheckRequest& request_;
  const Settings& settings_;
  const ViewerProfile& profile_;
  const FetchPolicy policy_;
  std::FILE* out_;
  std::stop_token stop_;
  std::string verdict_;  // why a page could not be read
};

}  // namespace

int CheckViewer(const CheckRequest& request, const Settings& settings, const ViewerProfile& profile,
                std::FILE* out, std::stop_token stop) {
  return Check(request, settings, profile, out, std::move(stop)).Run();
}

}  // namespace picvault::cli

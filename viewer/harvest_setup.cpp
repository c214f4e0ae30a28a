#include "viewer/harvest_setup.h"

#include <utility>

#include "net/curl_transfer.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"

namespace picvault {

std::shared_ptr<const ViewerProfile> ProfileOf(const Settings& settings) {
  if (settings.profile.empty()) return DefaultProfilePtr();
  return std::make_shared<const ViewerProfile>(LoadProfile(settings.profile));
}

std::string ViewerBaseOf(const Settings& settings, const ViewerProfile& profile) {
  if (!settings.viewer_set && !profile.host.empty()) return profile.host;
  return settings.viewer_base;
}

FetchPolicy HarvestPolicy(const FetchPolicy& settings_policy, const ViewerProfile& profile) {
  FetchPolicy policy = settings_policy;
  policy.headers = profile.headers;
  return WithCookieJar(std::move(policy));
}

PageReadAhead::PageLook ReadAheadLook(std::shared_ptr<const ViewerProfile> profile) {
  return [profile = std::move(profile)](std::string_view bytes, std::string_view base,
                                        std::string_view account,
                                        std::string& next) -> std::optional<FetchFailure> {
    next.clear();
    if (const auto marker = LastNextPageMarkerOfBytes(*profile, bytes)) {
      next = NextGalleryAddress(*profile, base, account, *marker);
      return std::nullopt;
    }
    // No next page: the last page, or a page that is none. Only a page without photos is looked
    // at for a challenge; whoever takes it reads it in full.
    const PageText text = PageTextFromBytes(bytes);
    return ChallengeFailure(*profile, text, HoldsPhoto(*profile, text));
  };
}

}  // namespace picvault

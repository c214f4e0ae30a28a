#include "harvest/page_chain.h"

#include "harvest/page_rules.h"

namespace picvault {

std::string NextPageAddress(const PageText& page_text, std::string_view base,
                            std::string_view account_name, const PageChain& chain) {
  const auto marker = LastNextPageMarker(page_text);
  if (!marker) return {};
  std::string url = NextGalleryAddress(base, account_name, *marker);
  if (chain.Seen(url)) url.clear();
  return url;
}

}  // namespace picvault

#include "net/curl_transfer.h"
#include "net/system_trust.h"

namespace picvault {

void UseSystemTrustStore(CURL* h) {
  // No bundle is built in: the certificates are those of Windows' root store.
  SetOption(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  SetOption(h, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace picvault

#include "net/system_trust.h"

namespace picvault {

void UseSystemTrustStore(CURL*) {
  // libcurl's own bundle path is the system's. Asking for a native store as well would only
  // keep libcurl from reusing the certificates it read for the next connection.
}

}  // namespace picvault

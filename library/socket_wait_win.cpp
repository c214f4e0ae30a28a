#include <winsock2.h>

#include "library/socket_wait.h"

namespace picvault {

void WaitToRead(int socket, int timeout_ms) {
  WSAPOLLFD wanted{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  WSAPoll(&wanted, 1, timeout_ms);  // a failure or a time-out: the caller asks again
}

}  // namespace picvault

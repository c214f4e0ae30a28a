#include <poll.h>

#include "library/socket_wait.h"

namespace picvault {

void WaitToRead(int socket, int timeout_ms) {
  pollfd wanted{socket, POLLIN, 0};
  ::poll(&wanted, 1, timeout_ms);  // a failure or a time-out: the caller asks again
}

}  // namespace picvault

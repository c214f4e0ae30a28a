#include "net/sockets.h"

namespace picvault {

curl_socket_t NewSocket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace picvault

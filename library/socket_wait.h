#pragma once

namespace picvault {

// Waits until the socket `socket` (as libpq gives it) has something to read, or `timeout_ms`
// passed; a file per system behind it.
void WaitToRead(int socket, int timeout_ms);

}  // namespace picvault

#pragma once

namespace picvault {

// Has `done(data)` run on the calling thread as it ends, whoever started the thread (the
// system's own threads and Qt's too). For what a thread keeps for itself: a thread_local
// object with a destructor of its own hangs such a thread's end on Windows (MinGW-w64's runtime
// runs those destructors only for threads it started), where a plain thread_local pointer does
// not.
void AtThreadEnd(void (*done)(void*), void* data);

}  // namespace picvault

#pragma once

// The system's sockets: their headers (Winsock's on Windows), and a socket opened for libcurl
// that a program started later does not inherit.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <curl/curl.h>

namespace picvault {

curl_socket_t NewSocket(int family, int type, int protocol);

}  // namespace picvault

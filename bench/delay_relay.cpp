// A slow link for benchmarks: accepts connections on 127.0.0.1 and relays each to a target on
// loopback, holding every chunk for half the round trip in each direction, as a long network
// path would (no bandwidth limit, no loss).
//
//   delay_relay LISTEN_PORT TARGET_PORT ROUND_TRIP_MS [LIFETIME_S]
// Prints "relaying on 127.0.0.1:PORT" once it listens (LISTEN_PORT 0 takes a free one) and ends
// by itself after LIFETIME_S seconds (default 3600).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction of a connection: what `from` sends reaches `to` `delay` later.
void Pipe(int from, int to, Clock::duration delay) {
  struct Chunk {
    Clock::time_point due;
    std::string data;  // empty: the sender closed
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> queue;
  std::thread writer([&] {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !queue.empty(); });
        chunk = std::move(queue.front());
        queue.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      if (chunk.data.empty()) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      for (std::size_t sent = 0; sent < chunk.data.size();) {
        const ssize_t n =
            ::send(to, chunk.data.data() + sent, chunk.data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  });
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    std::lock_guard lock(mutex);
    queue.push_back({Clock::now() + delay, n > 0 ? std::string(buffer, n) : std::string()});
    ready.notify_one();
    if (n <= 0) break;
  }
  writer.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: delay_relay LISTEN_PORT TARGET_PORT ROUND_TRIP_MS [LIFETIME_S]\n");
    return 2;
  }
  const int target_port = std::atoi(argv[2]);
  const auto half = std::chrono::microseconds(std::atol(argv[3]) * 500);
  const int lifetime = argc > 4 ? std::atoi(argv[4]) : 3600;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("delay_relay");
    return 1;
  }
  std::printf("relaying on 127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::thread([lifetime] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    std::_Exit(0);
  }).detach();
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(target_port));
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    NoDelay(client);
    NoDelay(server);
    std::thread([client, server, half] {
      std::thread back([=] { Pipe(server, client, half); });
      Pipe(client, server, half);
      back.join();
      ::close(client);
      ::close(server);
    }).detach();
  }
}

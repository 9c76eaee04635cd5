/*
 * Holds many connections open to a loopback port from a forked child, to see how a server copes
 * when crowded. start() checks the counts, makes two pipes and forks. In the child, the first
 * `refused` connections each send a complete request whose token names no answer, and the rest
 * send a request head that never ends. The child reopens every connection the server drops and
 * counts each connection it opens. stop() writes a byte on the stop pipe, reads that count from
 * the count pipe and reaps the child; the destructor calls stop() if it has not run yet.
 */
#include "testing/port_crowder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace vellorin::window_testing {

namespace {

// Bounds the stack arrays in crowd() and the total that start() accepts.
constexpr int kMaxConnections = 256;

// Refused for a token that names no answer, as any process could send it.
constexpr char kRefused[] =
    "GET http://ipc.localhost/ffffffffffffffffffffffffffffffff HTTP/1.1\r\n"
    "Host: ipc.localhost\r\nOrigin: vellorin://localhost\r\n\r\n";
// A head whose blank line never comes.
constexpr char kUnfinished[] = "GET http://ipc.localhost/ HTTP/1.1\r\nHost: ipc.localhost\r\n";

struct Slot {
  int fd = -1;
  bool sent = false;
};

// The child's whole life. It was forked from a process with many threads,
// so it uses system calls and its own stack only: no allocation, no locks.
[[noreturn]] void crowd(std::uint16_t port, int refused, int connections, int stop_read,
                        int count_write) {
  // Fixed arrays on the stack, since the forked child must not allocate.
  Slot slots[kMaxConnections];
  long opened = 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  pollfd polled[kMaxConnections + 1];
  for (;;) {
    // Each round refills every empty slot. A failed socket or connect stops the refill, and the
    // rest are retried in the next round.
    for (int i = 0; i < connections; ++i) {
      if (slots[i].fd >= 0) continue;
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      // A non-blocking connect normally returns EINPROGRESS, which is not a failure.
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
          errno != EINPROGRESS) {
        ::close(fd);
        break;
      }
      slots[i] = {fd, false};
      ++opened;
    }
    polled[0] = {stop_read, POLLIN, 0};
    for (int i = 0; i < connections; ++i) {
      // Each slot waits to be writable until its request is sent, then to be readable. Empty slots
      // keep fd -1, which poll ignores.
      polled[i + 1] = {slots[i].fd, static_cast<short>(slots[i].sent ? POLLIN : POLLOUT), 0};
    }
    // A 50 ms timeout means dropped connections are reopened at least that often.
    if (::poll(polled, static_cast<nfds_t>(connections + 1), 50) < 0 && errno != EINTR) break;
    // Any event on the stop pipe ends the loop, including the parent closing its write end.
    if (polled[0].revents) break;
    for (int i = 0; i < connections; ++i) {
      Slot& slot = slots[i];
      const short revents = polled[i + 1].revents;
      if (slot.fd < 0 || revents == 0) continue;
      bool dropped = (revents & (POLLERR | POLLNVAL)) != 0;
      if (!dropped && !slot.sent && (revents & POLLOUT)) {
        const char* request = i < refused ? kRefused : kUnfinished;
        const std::size_t length = i < refused ? sizeof kRefused - 1 : sizeof kUnfinished - 1;
        // A short send counts as dropped, so the slot is closed and opened again.
        dropped = ::send(slot.fd, request, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length);
        slot.sent = true;
      } else if (!dropped && (revents & (POLLIN | POLLHUP))) {
        // Whatever the server says is left unread until it hangs up.
        char buffer[512];
        ssize_t got;
        // Reads until nothing is left. Zero means the server hung up; any error other than EAGAIN
        // or EINTR also drops the slot.
        while ((got = ::recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        dropped = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (dropped) {
        ::close(slot.fd);
        slot = {};
      }
    }
  }
  // Reports how many connections were opened in all, refills included.
  [[maybe_unused]] const auto put = ::write(count_write, &opened, sizeof opened);
  ::_exit(0);
}

}  // namespace

Result<std::unique_ptr<PortCrowder>> PortCrowder::start(std::uint16_t port, int refused,
                                                        int unfinished) {
  const int connections = refused + unfinished;
  // For example, 200 refused and 100 unfinished make 300, more than 256, and fail.
  if (refused < 0 || unfinished < 0 || connections <= 0 || connections > kMaxConnections) {
    return fail("no such number of connections");
  }
  int stop[2], count[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return fail(base::Error::from_os(errno).prefixed("pipe: "));
  if (::pipe2(count, O_CLOEXEC) != 0) {
    ::close(stop[0]);
    ::close(stop[1]);
    return fail(base::Error::from_os(errno).prefixed("pipe: "));
  }
  const pid_t child = ::fork();
  if (child < 0) return fail(base::Error::from_os(errno).prefixed("fork: "));
  // crowd() never returns, so only the parent goes past this line.
  if (child == 0) crowd(port, refused, connections, stop[0], count[1]);
  ::close(stop[0]);
  ::close(count[1]);
  std::unique_ptr<PortCrowder> crowder(new PortCrowder());
  crowder->child_ = child;
  crowder->stop_write_ = stop[1];
  crowder->count_read_ = count[0];
  return crowder;
}

long PortCrowder::stop() {
  // Already stopped: -1, and the pipes are not touched again.
  if (child_ < 0) return -1;
  const char byte = 1;
  [[maybe_unused]] const auto put = ::write(stop_write_, &byte, 1);
  long opened = -1;
  // If the count cannot be read in full, -1 is returned.
  if (::read(count_read_, &opened, sizeof opened) != static_cast<ssize_t>(sizeof opened)) {
    opened = -1;
  }
  int status = 0;
  ::waitpid(child_, &status, 0);
  child_ = -1;
  ::close(stop_write_);
  ::close(count_read_);
  stop_write_ = count_read_ = -1;
  return opened;
}

PortCrowder::~PortCrowder() {
  if (child_ >= 0) stop();
}

}  // namespace vellorin::window_testing

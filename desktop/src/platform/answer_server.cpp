/*
 * A poll-driven loopback HTTP/1.1 server, on a thread of its own, that hands each waiting
 * PreparedAnswer to exactly one valid GET for its token. offer, take, withdraw, clear and expire
 * share the token map and its byte total under mutex_; the serving thread reaches that state only
 * through take_locked and expire. Each connection goes from reading its request head, to replying
 * with the head and the shared body parts in turns, to draining until the peer closes. Refusals
 * are sent at once and the connection is closed. stop wakes the loop through a pipe and joins the
 * thread.
 */
#include "platform/answer_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/ascii.h"

namespace vellorin::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A request has this long to arrive whole; a reader that stops taking its
// answer, this long between two pieces.
constexpr auto kRequestTime = std::chrono::seconds(10);
// The reply deadline is renewed after each send that moves bytes; the request deadline is set
// once, when the connection is accepted, and is never renewed while reading.
constexpr auto kIdleReplyTime = std::chrono::seconds(60);
// How long accepting rests once descriptors have run out.
constexpr auto kAcceptRest = std::chrono::milliseconds(250);

// Strips only spaces and tabs, the whitespace that may surround a header value.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Every refusal has an empty body and Connection: close, so the client expects nothing after the
// head.
std::string refusal(int status, std::string_view reason) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
      status, reason);
}

// Setting fd to -1 makes a second call a no-op, as when stop and then the destructor both close
// the listener.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Checks the length first, then allows only 0-9 and a-f; uppercase hexadecimal is refused.
bool is_answer_token(std::string_view text) {
  return text.size() == kAnswerTokenLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

struct AnswerServer::Connection {
  int fd = -1;
  enum class State { reading, replying, draining } state = State::reading;
  std::string request;
  Reply reply;
  // A single count across the head and all body parts; serve finds the current piece by
  // subtracting piece sizes from it.
  std::size_t sent = 0;  // of head, then of head + body
  Clock::time_point deadline;
  // Resetting or erasing a Connection closes its socket.
  ~Connection() { close_fd(fd); }
};

Result<std::unique_ptr<AnswerServer>> AnswerServer::start(std::string origin, Limits limits) {
  // Held in a unique_ptr from the start, so on any failure below the destructor closes whatever
  // descriptors were already opened.
  std::unique_ptr<AnswerServer> server(new AnswerServer(std::move(origin), limits));
  // Non-blocking, because serve only accepts after poll reports the listener readable and loops
  // until accept fails.
  server->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (server->listen_fd_ < 0) return fail(base::Error::from_os(errno).prefixed("socket: "));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the kernel picks
  if (::bind(server->listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::listen(server->listen_fd_, 64) != 0) {
    return fail(base::Error::from_os(errno).prefixed("listen on 127.0.0.1: "));
  }
  socklen_t length = sizeof address;
  if (::getsockname(server->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(base::Error::from_os(errno).prefixed("getsockname: "));
  }
  // Read back through getsockname, because binding to port 0 lets the kernel choose the port.
  server->port_ = ntohs(address.sin_port);
  int wake[2];
  // serve polls the read end; a single byte written by stop makes it readable and ends the loop.
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    return fail(base::Error::from_os(errno).prefixed("pipe: "));
  }
  server->wake_read_ = wake[0];
  server->wake_write_ = wake[1];
  // The thread is started last, once every descriptor exists. It holds a raw pointer, which stays
  // valid because the destructor calls stop, and stop joins the thread.
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

// stop joins the thread before the descriptors are closed, so the loop never polls a closed
// descriptor.
AnswerServer::~AnswerServer() {
  stop();
  close_fd(listen_fd_);
  close_fd(wake_read_);
  close_fd(wake_write_);
}

void AnswerServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // After this, offer returns false and take finds nothing.
    answers_.clear();
    waiting_bytes_ = 0;
  }
  if (wake_write_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  close_fd(listen_fd_);
}

bool AnswerServer::offer(std::string_view token, PreparedAnswer answer) {
  // An answer without a body is refused; null parts count as zero bytes.
  if (!is_answer_token(token) || !answer.body) return false;
  std::size_t bytes = answer.body->size();
  for (const auto& part : answer.more) bytes += part ? part->size() : 0;
  std::lock_guard lock(mutex_);
  if (stopped_ || answers_.size() >= limits_.max_waiting) return false;
  // The byte limit applies only when other answers wait, so a lone answer of any size is accepted.
  // With a 256 MiB limit and 200 MiB waiting, a 100 MiB offer finds 56 MiB of room and is refused.
  // The min keeps the subtraction from wrapping once a lone large answer has pushed the total past
  // the limit.
  if (!answers_.empty() &&
      bytes > limits_.max_waiting_bytes - std::min(waiting_bytes_, limits_.max_waiting_bytes)) {
    return false;
  }
  // A token that already has an answer keeps it; the new one is dropped and false is returned.
  if (!answers_.emplace(std::string(token), Waiting{std::move(answer), bytes, Clock::now()})
           .second) {
    return false;
  }
  waiting_bytes_ += bytes;
  return true;
}

// The caller holds mutex_; every removal subtracts its bytes, so waiting_bytes_ stays equal to the
// sum over answers_.
std::optional<PreparedAnswer> AnswerServer::take_locked(std::string_view token) {
  auto it = answers_.find(token);
  if (it == answers_.end()) return std::nullopt;
  PreparedAnswer answer = std::move(it->second.answer);
  waiting_bytes_ -= it->second.bytes;
  answers_.erase(it);
  return answer;
}

void AnswerServer::withdraw(std::string_view token) {
  std::lock_guard lock(mutex_);
  take_locked(token);
}

std::optional<PreparedAnswer> AnswerServer::take(std::string_view token) {
  std::lock_guard lock(mutex_);
  return take_locked(token);
}

void AnswerServer::clear() {
  std::lock_guard lock(mutex_);
  answers_.clear();
  waiting_bytes_ = 0;
}

std::size_t AnswerServer::waiting() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

// Drops answers offered answer_time or more before `now`; serve calls this on every turn of its
// loop.
void AnswerServer::expire(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (now - it->second.offered >= limits_.answer_time) {
      waiting_bytes_ -= it->second.bytes;
      it = answers_.erase(it);
    } else {
      ++it;
    }
  }
}

AnswerServer::Reply AnswerServer::reply_to(std::string_view request) {
  auto refuse = [](int status, std::string_view reason) {
    return Reply{refusal(status, reason), {}};
  };
  // `request` ends after the last header's CRLF; the blank line is not included.
  std::size_t line_end = request.find("\r\n");
  const std::string_view request_line = request.substr(0, line_end);
  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : request.substr(line_end + 2);

  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  // The request line must hold at least two spaces, splitting it into method, target and version,
  // as in "GET /token HTTP/1.1".
  if (first_space == std::string_view::npos || last_space == first_space) {
    return refuse(400, "Bad Request");
  }
  const std::string_view method = request_line.substr(0, first_space);
  std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = request_line.substr(last_space + 1);
  if (version.substr(0, 7) != "HTTP/1.") return refuse(400, "Bad Request");
  if (method != "GET") return refuse(405, "Method Not Allowed");

  // Host and Origin are counted so that a duplicated header is refused rather than one of them
  // chosen.
  int hosts = 0, origins = 0;
  std::string_view host, origin;
  while (!rest.empty()) {
    line_end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refuse(400, "Bad Request");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (base::ascii_iequals(name, "Host")) {
      ++hosts;
      host = value;
    } else if (base::ascii_iequals(name, "Origin")) {
      ++origins;
      origin = value;
    } else if (base::ascii_iequals(name, "Transfer-Encoding") ||
               (base::ascii_iequals(name, "Content-Length") && value != "0")) {
      // A GET for an answer carries no body.
      return refuse(400, "Bad Request");
    }
  }
  // Host is compared without regard to case, as host names are.
  if (hosts != 1 || !base::ascii_iequals(host, kAnswerHost)) return refuse(403, "Forbidden");
  // Through the proxy the target is absolute: http://ipc.localhost/token.
  constexpr std::string_view kScheme = "http://";
  if (target.substr(0, kScheme.size()) == kScheme) {
    target.remove_prefix(kScheme.size());
    const std::size_t slash = target.find('/');
    if (slash == std::string_view::npos ||
        !base::ascii_iequals(target.substr(0, slash), kAnswerHost)) {
      return refuse(403, "Forbidden");
    }
    target.remove_prefix(slash);
  }
  // The Origin must appear exactly once and match origin_ byte for byte.
  if (origins != 1 || origin != origin_) return refuse(403, "Forbidden");
  if (target.empty() || target.front() != '/' || !is_answer_token(target.substr(1))) {
    return refuse(404, "Not Found");
  }

  PreparedAnswer answer;
  {
    std::lock_guard lock(mutex_);
    // The answer leaves the map here, before any byte is sent, so it goes out only once even if
    // this connection fails later.
    auto taken = take_locked(target.substr(1));
    if (!taken) return refuse(404, "Not Found");
    answer = std::move(*taken);
  }
  const bool resolved = answer.status == kAnswerResolved;
  // The parts stay shared pointers, so no text is copied. The front is never null, because offer
  // refuses an answer without a body.
  std::vector<std::shared_ptr<const std::string>> body{std::move(answer.body)};
  std::size_t length = body.front()->size();
  for (auto& part : answer.more) {
    if (!part) continue;
    length += part->size();
    body.push_back(std::move(part));
  }
  // Content-Length is the sum of all pieces. The form header is exposed to origin_ so the page's
  // script can read it.
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n"
      "{}: {}\r\nAccess-Control-Allow-Origin: {}\r\nAccess-Control-Expose-Headers: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
      answer.status, resolved ? "OK" : "Bad Request", length, kAnswerFormHeader,
      answer.in_parts ? "parts" : "json", origin_, kAnswerFormHeader);
  return Reply{std::move(head), std::move(body)};
}

void AnswerServer::serve() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> polled;
  char buffer[16384];
  // While descriptors have run out the listener stays readable and accept
  // fails at once: it rests until then, or until one of ours is closed.
  Clock::time_point accept_rest_until{};
  // Reads what has come of a request head and, once it is whole, replies:
  // a refusal at once, closing (true); an answer in turns.
  auto read_request = [&](Connection& c) -> bool {
    // Returns true when the caller should close the connection: at end of stream, on a real
    // receive error, or after a refusal has been sent.
    const auto now = Clock::now();
    const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (got > 0) {
      c.request.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = c.request.find("\r\n\r\n");
      // A head longer than the limit falls to the 431 branch. With a limit of 8192 and a head
      // ending at byte 9000, the request size already exceeds 8192.
      if (end != std::string::npos && end + 4 <= limits_.max_request_bytes) {
        c.reply = reply_to(std::string_view(c.request).substr(0, end + 2));
        c.state = Connection::State::replying;
        c.deadline = now + kIdleReplyTime;
      } else if (c.request.size() > limits_.max_request_bytes) {
        c.reply = Reply{refusal(431, "Request Header Fields Too Large"), {}};
        c.state = Connection::State::replying;
      }
      // Only refusals have an empty body; an answer's reply always holds at least its main body.
      if (c.state == Connection::State::replying && c.reply.body.empty()) {
        // A refusal holds no slot: it is short enough to go at once, and
        // the connection closes with it.
        const std::string& head = c.reply.head;
        [[maybe_unused]] const auto put = ::send(c.fd, head.data(), head.size(), MSG_NOSIGNAL);
        // Unread client bytes are drained first, so that closing does not reset the connection
        // before the refusal arrives.
        while (::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        ::shutdown(c.fd, SHUT_WR);
        return true;
      }
    }
    return false;
  };
  // Half of answer_time, clamped to between 10 ms and 1 s, so that expiry is checked often enough;
  // the default 30 s gives 1000 ms.
  const auto tick = std::clamp<std::chrono::milliseconds>(
      limits_.answer_time / 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  for (;;) {
    auto now = Clock::now();
    const bool resting = now < accept_rest_until;
    polled.clear();
    polled.push_back({wake_read_, POLLIN, 0});
    // Slot 0 is the wake pipe and slot 1 the listener, which is -1 (ignored by poll) while
    // resting; connections follow from slot 2 on.
    polled.push_back({resting ? -1 : listen_fd_, POLLIN, 0});
    for (const auto& connection : connections) {
      const short events = connection->state == Connection::State::replying ? POLLOUT : POLLIN;
      polled.push_back({connection->fd, events, 0});
    }
    auto timeout = tick;
    if (resting) {
      timeout =
          std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(accept_rest_until - now));
    }
    // Any poll error other than EINTR ends the loop.
    if (::poll(polled.data(), polled.size(), static_cast<int>(timeout.count())) < 0 &&
        errno != EINTR) {
      break;
    }
    if (polled[0].revents) break;  // stop()

    now = Clock::now();
    expire(now);
    bool closed_any = false;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = *connections[i];
      // No connection is added between building `polled` and this loop, so slot i + 2 belongs to
      // connection i.
      const short revents = polled[i + 2].revents;
      bool done = false;
      if (revents & (POLLERR | POLLNVAL)) {
        done = true;
      } else if (connection.state == Connection::State::reading && (revents & (POLLIN | POLLHUP))) {
        done = read_request(connection);
      } else if (connection.state == Connection::State::replying && (revents & POLLOUT)) {
        // The piece that `sent` falls in: the head, then each part of the body.
        std::string_view piece = connection.reply.head;
        // With a head of 100 bytes and parts of 50 and 30, a `sent` of 120 lands at offset 20 of
        // the first part, so the next send puts 30 bytes.
        std::size_t offset = connection.sent;
        std::size_t total = piece.size();
        for (const auto& part : connection.reply.body) total += part->size();
        for (std::size_t next = 0; offset >= piece.size() && next < connection.reply.body.size();
             ++next) {
          offset -= piece.size();
          piece = *connection.reply.body[next];
        }
        ssize_t put = 0;
        // offset equals the piece's size only once everything has been sent; put then stays 0.
        if (offset < piece.size()) {
          put = ::send(connection.fd, piece.data() + offset, piece.size() - offset, MSG_NOSIGNAL);
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
          done = true;
        } else if (put >= 0) {
          connection.sent += static_cast<std::size_t>(put);
          if (put > 0) connection.deadline = now + kIdleReplyTime;
          // The whole reply is out; dropping it releases the shared bodies while the connection
          // drains.
          if (connection.sent == total) {
            // Closing with the client's bytes unread could reset the
            // connection before it has read the reply: end our side and
            // wait for it to close its own.
            connection.reply = Reply{};
            ::shutdown(connection.fd, SHUT_WR);
            connection.state = Connection::State::draining;
          }
        }
      } else if (connection.state == Connection::State::draining &&
                 (revents & (POLLIN | POLLHUP))) {
        // Discards whatever the client still sends, until it closes its side.
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) done = true;
      }
      // The deadline applies in every state, draining included.
      if (!done && now > connection.deadline) done = true;
      if (done) {
        // Entries are reset to null here and removed after the loop, so indices into `polled` stay
        // aligned while the loop runs.
        connections[i].reset();
        closed_any = true;
      }
    }
    connections.erase(std::remove(connections.begin(), connections.end(), nullptr),
                      connections.end());
    // A closed connection frees a descriptor, so accepting resumes at once.
    if (closed_any) accept_rest_until = {};

    if (!resting && (polled[1].revents & POLLIN)) {
      for (;;) {
        // Accepts until accept fails, normally with EAGAIN once the backlog is empty.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Descriptor exhaustion would leave the listener readable and make poll return at once,
          // so accepting rests instead.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            accept_rest_until = Clock::now() + kAcceptRest;
          }
          break;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->deadline = Clock::now() + kRequestTime;
        // The page sends its request as it connects: read now, so that it
        // shows its token before anything newer can take its place.
        if (read_request(*connection)) continue;
        // When the table is full, a connection still in the reading state is erased, which closes
        // its socket.
        if (connections.size() >= limits_.max_connections) {
          // Full: the oldest connection that still shows no token gives way.
          // Those with a token are the page's, and so is this one when it
          // has already taken its answer.
          auto idle = std::find_if(connections.begin(), connections.end(), [](const auto& c) {
            return c->state == Connection::State::reading;
          });
          if (idle != connections.end()) {
            connections.erase(idle);
          } else if (connection->state == Connection::State::reading) {
            // Every slot belongs to a connection that has shown a token, and the new one has not:
            // it gets a 503 and is closed as it goes out of scope. A new connection already
            // replying is kept even beyond the limit.
            const std::string busy = refusal(503, "Service Unavailable");
            [[maybe_unused]] const auto put = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
            continue;
          }
        }
        connections.push_back(std::move(connection));
      }
    }
    // Published to the atomic so that connections() can be read from other threads.
    connections_ = connections.size();
  }
  // Leaving the loop destroys `connections`, which closes every socket.
  connections_ = 0;
}

}  // namespace vellorin::platform

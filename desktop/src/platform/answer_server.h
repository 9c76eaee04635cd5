#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/answer_exchange.h"

namespace vellorin::platform {

// The page fetches each answer from this origin, which its policy already
// allows; the web view reaches it through a proxy setting that points at the
// server below, so the host name never has to resolve.
inline constexpr std::string_view kAnswerHost = "ipc.localhost";
inline constexpr std::string_view kPickupAddress = "http://ipc.localhost/";

// How the server labels an answer's body for the page: "json", or "parts"
// (prepare_answer_in_parts). The content type is always
// application/octet-stream: WebKitGTK passes a body of that type to the page
// several times faster than one of a textual type, and the page's text()
// reads it as UTF-8 all the same.
inline constexpr std::string_view kAnswerFormHeader = "X-Vellorin-Answer";

// Tokens are 128 random bits from the page, as 32 lowercase hexadecimal digits.
inline constexpr std::size_t kAnswerTokenLength = 32;
bool is_answer_token(std::string_view text);

// A loopback HTTP server from which the page takes its answers, so large
// answers travel through the web view's network process instead of through
// the window thread. Any local process can connect to a loopback port, so an
// answer is handed out only for the unguessable token that the page sent with
// its call (never seen by anyone else before the answer is taken), exactly
// once, to a GET for the right host from the app's own origin. Everything
// else gets an empty refusal and is closed at once. A connection that has
// not shown a token yet gives way to a newer one when all are in use, so no
// process without a token can keep the page from its answers.
//
// The server has one thread of its own; offer, withdraw and clear may be
// called from any thread.
class AnswerServer {
 public:
  struct Limits {
    // Answers offered and not yet taken; the page takes each at once.
    std::size_t max_waiting = 256;
    // Connections open at once; more are closed on arrival.
    std::size_t max_connections = 32;
    // The request line and headers of a request.
    std::size_t max_request_bytes = 8192;
    // The bytes of the waiting answers together; one answer alone is always
    // taken.
    std::size_t max_waiting_bytes = std::size_t{256} << 20;
    // An answer not taken within this time is withdrawn.
    std::chrono::milliseconds answer_time = std::chrono::seconds(30);
  };

  // Listens on 127.0.0.1, on a port the kernel picks. `origin` is the only
  // Origin whose requests are answered.
  static Result<std::unique_ptr<AnswerServer>> start(std::string origin, Limits limits);
  static Result<std::unique_ptr<AnswerServer>> start(std::string origin) {
    return start(std::move(origin), Limits{});
  }
  ~AnswerServer();
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Makes `answer` the one for `token`. False when the token is malformed or
  // already has an answer, when too many answers wait, or after stop().
  bool offer(std::string_view token, PreparedAnswer answer);
  // Drops the answer of `token`, if it is still there.
  void withdraw(std::string_view token);
  // Hands out the answer of `token` by another way than this server, once.
  std::optional<PreparedAnswer> take(std::string_view token);
  // Drops every waiting answer (the page they were for has gone).
  void clear();
  std::size_t waiting() const;
  // Connections the server holds open now.
  std::size_t connections() const { return connections_.load(); }

  // Closes the port and every connection and ends the thread. Idempotent.
  void stop();

 private:
  struct Connection;
  AnswerServer(std::string origin, Limits limits) : origin_(std::move(origin)), limits_(limits) {}
  void serve();
  // The reply to one complete request head: headers, and the answer's body
  // when the request may have it.
  struct Reply {
    std::string head;
    std::vector<std::shared_ptr<const std::string>> body;  // sent one after another
  };
  Reply reply_to(std::string_view request);

  const std::string origin_;
  const Limits limits_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> connections_{0};

  struct Waiting {
    PreparedAnswer answer;
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point offered;
  };
  // Under mutex_.
  std::optional<PreparedAnswer> take_locked(std::string_view token);
  void expire(std::chrono::steady_clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Waiting, std::less<>> answers_;
  std::size_t waiting_bytes_ = 0;
  bool stopped_ = false;
};

}  // namespace vellorin::platform

/*
 * Drives a live AnswerServer over loopback TCP with hand-written HTTP requests and checks the raw
 * replies. Answers are offered under 32-hex-digit tokens. A GET from the app's origin to host
 * ipc.localhost that names a waiting token receives that answer once; each other request here gets
 * an empty error reply and leaves the answer waiting. Further tests bound how many answers, bytes
 * and connections may wait, and show that tokenless connections cannot crowd out the real request
 * and that unclaimed answers expire. A forked child checks that the server rests, rather than
 * spins, while file descriptors are exhausted.
 */
#include "platform/answer_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform_test_support.h"

namespace vellorin::platform {
namespace {

// The origin passed to AnswerServer::start in the forked test; request_for sends the same value in
// its Origin header.
constexpr const char* kOrigin = "vellorin://localhost";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kOtherToken = "fedcba9876543210fedcba9876543210";

// A plain local client: connects to 127.0.0.1, sends `request` as it is and
// reads until the server closes.
int connect_to(std::uint16_t port) {
  // If socket or connect fails, a failure is recorded but the descriptor is still returned, so the
  // caller goes on and its own checks fail as well.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to port " << port;
  }
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Reading stops when recv returns 0 at the server's close, or on an error; the reply is
    // whatever arrived up to then.
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

std::string exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE and ending the test
    // process. On an error, sending stops and the reply is still read.
    const ssize_t put = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  std::string reply = read_all(fd);
  ::close(fd);
  return reply;
}

// The status line is everything before the first CRLF, or the whole reply if it has none.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The body starts after the blank line that ends the headers; a reply without that line counts as
// having an empty body.
std::string body_of(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// A request as the web view sends it through its proxy setting.
std::string request_for(const std::string& target, const std::string& extra_headers = "",
                        const std::string& method = "GET") {
  // Exactly one Origin and one Host header are sent, so extra_headers that repeat one of them
  // builds the duplicate cases below. The final CRLF ends the head with no body.
  return method + " " + target +
         " HTTP/1.1\r\nOrigin: vellorin://localhost\r\nAccept: */*\r\nHost: ipc.localhost\r\n" +
         extra_headers + "\r\n";
}

using testing::resolved;
using testing::resolved_in_parts;
using testing::started;

TEST(AnswerServer, HandsEachAnswerOutOnceToTheRequestWithItsToken) {
  auto server = started();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->offer(kToken, resolved(R"({"exitCode":0,"text":"café — ✓"})")));
  ASSERT_TRUE(server->offer(kOtherToken, prepare_answer({false, "Command x not found"})));
  // Both answers wait until a request takes them.
  EXPECT_EQ(server->waiting(), 2u);

  // Absolute form, as through the proxy, and origin form both name the answer.
  const std::string first =
      exchange(server->port(), request_for("http://ipc.localhost/" + std::string(kToken)));
  EXPECT_EQ(status_line(first), "HTTP/1.1 200 OK");
  EXPECT_NE(first.find("\r\nAccess-Control-Allow-Origin: vellorin://localhost\r\n"),
            std::string::npos);
  EXPECT_NE(first.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  // The kind header says json here and parts for answers in parts. CORS hides a custom header from
  // a cross-origin script unless Access-Control-Expose-Headers lists it.
  EXPECT_NE(first.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(first.find("\r\nX-Vellorin-Answer: json\r\n"), std::string::npos);
  EXPECT_NE(first.find("\r\nAccess-Control-Expose-Headers: X-Vellorin-Answer\r\n"),
            std::string::npos);
  EXPECT_EQ(body_of(first), R"({"exitCode":0,"text":"café — ✓"})");

  const std::string rejected =
      exchange(server->port(), request_for("/" + std::string(kOtherToken)));
  // A rejection goes out as 400 with its text as a JSON string body.
  EXPECT_EQ(status_line(rejected), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(body_of(rejected), "\"Command x not found\"");
  EXPECT_EQ(server->waiting(), 0u);

  // Taken once: asking again gets nothing.
  const std::string again = exchange(server->port(), request_for("/" + std::string(kToken)));
  // Once an answer is taken, its token is unknown: 404 with an empty body.
  EXPECT_EQ(status_line(again), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(again), "");
}

TEST(AnswerServer, RefusesEveryOtherRequestWithoutGivingTheAnswerAway) {
  const std::string token = kToken;
  const std::string at = "http://ipc.localhost/" + token;
  struct Case {
    const char* why;
    std::string request;
    const char* status;
  };
  // Each case changes one thing from the accepted request, and the status shows which check
  // failed. 404 means the path is not exactly a waiting token, and 405 means any method but GET.
  // 403 means a missing, repeated or foreign Host or Origin, 400 a body or a protocol other than
  // HTTP, and 431 a 9000-byte header over the accepted head size.
  const std::vector<Case> cases = {
      {"a wrong token", request_for("http://ipc.localhost/" + std::string(kOtherToken)),
       "HTTP/1.1 404 Not Found"},
      {"no token", request_for("http://ipc.localhost/"), "HTTP/1.1 404 Not Found"},
      {"a token in capitals", request_for("/0123456789ABCDEF0123456789ABCDEF"),
       "HTTP/1.1 404 Not Found"},
      {"a token with more after it", request_for(at + "?x=1"), "HTTP/1.1 404 Not Found"},
      {"POST", request_for(at, "Content-Length: 2\r\n", "POST") + "{}",
       "HTTP/1.1 405 Method Not Allowed"},
      {"OPTIONS", request_for(at, "", "OPTIONS"), "HTTP/1.1 405 Method Not Allowed"},
      {"a tunnel", "CONNECT ipc.localhost:443 HTTP/1.1\r\nHost: ipc.localhost:443\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"another host",
       "GET " + at + " HTTP/1.1\r\nOrigin: vellorin://localhost\r\nHost: example.com\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"another host in the target",
       "GET http://example.com/" + token +
           " HTTP/1.1\r\nOrigin: vellorin://localhost\r\nHost: ipc.localhost\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"no host", "GET /" + token + " HTTP/1.1\r\nOrigin: vellorin://localhost\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"two hosts", request_for(at, "Host: ipc.localhost\r\n"), "HTTP/1.1 403 Forbidden"},
      {"another origin",
       "GET " + at + " HTTP/1.1\r\nOrigin: http://localhost\r\nHost: ipc.localhost\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"no origin", "GET " + at + " HTTP/1.1\r\nHost: ipc.localhost\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"two origins", request_for(at, "Origin: vellorin://localhost\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"a body", request_for(at, "Content-Length: 1\r\n") + "x", "HTTP/1.1 400 Bad Request"},
      {"a chunked body", request_for(at, "Transfer-Encoding: chunked\r\n"),
       "HTTP/1.1 400 Bad Request"},
      {"not HTTP", "GET " + at + " SPDY/3\r\nHost: ipc.localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"an oversized request", request_for(at, "X-Pad: " + std::string(9000, 'a') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  auto server = started();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->offer(token, resolved("\"secret\"")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string reply = exchange(server->port(), c.request);
    EXPECT_EQ(status_line(reply), c.status) << reply;
    EXPECT_EQ(body_of(reply), "");
    EXPECT_EQ(reply.find("secret"), std::string::npos);
    // No refusal may carry the answer's text or an allow-origin header, so a page script cannot
    // read even the error.
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin"), std::string::npos);
  }
  // None of them used the answer up.
  EXPECT_EQ(server->waiting(), 1u);
  // The real request still gets the answer after all the refusals.
  EXPECT_EQ(body_of(exchange(server->port(), request_for(at))), "\"secret\"");
}

TEST(AnswerServer, BoundsWhatWaits) {
  AnswerServer::Limits limits;
  limits.max_waiting = 2;
  limits.max_connections = 2;
  auto server = started(limits);
  ASSERT_TRUE(server);

  // Answers: malformed tokens, a second answer for one token and one beyond
  // the limit are refused.
  EXPECT_FALSE(server->offer("0123", resolved("1")));
  EXPECT_FALSE(server->offer("0123456789abcdef0123456789abcdeg", resolved("1")));
  EXPECT_TRUE(server->offer(kToken, resolved("1")));
  // A token that is already waiting cannot be offered again, and the first answer stays.
  EXPECT_FALSE(server->offer(kToken, resolved("2")));
  EXPECT_TRUE(server->offer(kOtherToken, resolved("3")));
  // A third answer would exceed max_waiting = 2, even with a valid token.
  EXPECT_FALSE(server->offer("00000000000000000000000000000000", resolved("4")));
  // withdraw and clear both free room in the count.
  server->withdraw(kOtherToken);
  EXPECT_EQ(server->waiting(), 1u);
  server->clear();
  EXPECT_EQ(server->waiting(), 0u);

  // Bytes: together they stay under the limit, the parts of an answer
  // counted too; one answer alone may be larger.
  limits = {};
  // Ten bytes in all. 8 + 3 = 11 is over, and the answer in parts counts its head "1" plus its
  // part "2345", so 8 + 5 = 13 is over too, while 8 + 1 = 9 fits.
  limits.max_waiting_bytes = 10;
  server = started(limits);
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->offer(kToken, resolved("12345678")));
  EXPECT_FALSE(server->offer(kOtherToken, resolved("123")));
  const PreparedAnswer parts = resolved_in_parts("1", {"2345"});
  EXPECT_FALSE(server->offer(kOtherToken, parts));
  EXPECT_TRUE(server->offer(kOtherToken, resolved("1")));
  server->clear();
  // With nothing waiting, one 64-byte answer is taken although it alone exceeds ten bytes; after
  // that, even one more byte is refused.
  EXPECT_TRUE(server->offer(kToken, resolved(std::string(64, '7'))));
  EXPECT_FALSE(server->offer(kOtherToken, resolved("1")));
}

// Connections that show no token, from any local process, hold nothing the
// page needs: they are closed once refused and give way to newer ones when
// the server is full.
TEST(AnswerServer, ConnectionsWithoutATokenCannotKeepAnAnswerFromItsRequest) {
  struct Case {
    const char* why;
    int refused_kept_open;
    int heads_unfinished;
  };
  const Case cases[] = {
      {"refused requests kept open", 6, 0},
      {"request heads that never end", 0, 6},
      {"both", 3, 3},
  };
  // Each case opens six connections against max_connections = 4: refused requests the client keeps
  // open, heads that never end, or three of each. The token's request comes after them and must
  // still be served.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AnswerServer::Limits limits;
    limits.max_connections = 4;
    auto server = started(limits);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->offer(kToken, resolved("\"kept\"")));
    std::vector<int> holders;
    for (int i = 0; i < c.refused_kept_open; ++i) {
      const int fd = connect_to(server->port());
      const std::string wrong = request_for("/" + std::string(kOtherToken));
      ::send(fd, wrong.data(), wrong.size(), MSG_NOSIGNAL);
      holders.push_back(fd);
    }
    for (int i = 0; i < c.heads_unfinished; ++i) {
      const int fd = connect_to(server->port());
      ::send(fd, "GET /", 5, MSG_NOSIGNAL);
      holders.push_back(fd);
    }
    // This request arrives after six holders against a limit of four, so it is served only if they
    // give way.
    const std::string reply = exchange(server->port(), request_for("/" + std::string(kToken)));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << reply;
    EXPECT_EQ(body_of(reply), "\"kept\"");
    for (const int fd : holders) ::close(fd);
  }
}

TEST(AnswerServer, AReaderThatClosesFreesItsConnectionForTheNext) {
  AnswerServer::Limits limits;
  // Only one connection is allowed at a time, so a connection that lingers after its reader closes
  // would block the next one.
  limits.max_connections = 1;
  auto server = started(limits);
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->offer(kToken, resolved("1")));
  ASSERT_TRUE(server->offer(kOtherToken, resolved("2")));
  // Each reads its answer to the end, then closes.
  EXPECT_EQ(body_of(exchange(server->port(), request_for("/" + std::string(kToken)))), "1");
  // Polls for up to ten seconds (1000 times 10 ms) until the server notices the close and its
  // count drops to zero.
  for (int i = 0; i < 1000 && server->connections() > 0; ++i) ::usleep(10000);
  EXPECT_EQ(server->connections(), 0u);
  // A request that shows its token only later finds room too.
  const int late = connect_to(server->port());
  const std::string request = request_for("/" + std::string(kOtherToken));
  ::send(late, request.data(), 5, MSG_NOSIGNAL);
  for (int i = 0; i < 1000 && server->connections() == 0; ++i) ::usleep(10000);
  ::send(late, request.data() + 5, request.size() - 5, MSG_NOSIGNAL);
  EXPECT_EQ(body_of(read_all(late)), "2");
  ::close(late);
}

TEST(AnswerServer, AnAnswerNotTakenInTimeIsWithdrawn) {
  AnswerServer::Limits limits;
  // A 50 ms lifetime; the loop below waits up to ten seconds for the server to withdraw the answer
  // by itself.
  limits.answer_time = std::chrono::milliseconds(50);
  auto server = started(limits);
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->offer(kToken, resolved("1")));
  for (int i = 0; i < 1000 && server->waiting() > 0; ++i) ::usleep(10000);
  EXPECT_EQ(server->waiting(), 0u);
  EXPECT_EQ(status_line(exchange(server->port(), request_for("/" + std::string(kToken)))),
            "HTTP/1.1 404 Not Found");
}

TEST(AnswerServer, AnAnswerTakenAnotherWayIsGoneFromThePort) {
  auto server = started();
  ASSERT_TRUE(server);
  const PreparedAnswer parts = resolved_in_parts("{\"value\":null}\n", {"text"});
  ASSERT_TRUE(server->offer(kToken, parts));
  // take with another token finds nothing and leaves the answer in place.
  EXPECT_FALSE(server->take(kOtherToken));
  const auto taken = server->take(kToken);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->in_parts);
  EXPECT_EQ(*taken->body, "{\"value\":null}\n");
  ASSERT_EQ(taken->more.size(), 1u);
  EXPECT_EQ(*taken->more[0], "text");
  // take removes what it returns, so a second take finds nothing, and so does the port.
  EXPECT_FALSE(server->take(kToken));
  EXPECT_EQ(server->waiting(), 0u);
  EXPECT_EQ(status_line(exchange(server->port(), request_for("/" + std::string(kToken)))),
            "HTTP/1.1 404 Not Found");
}

TEST(AnswerServer, ALargeAnswerArrivesWhole) {
  auto server = started();
  ASSERT_TRUE(server);
  std::string big;
  while (big.size() < (24u << 20)) big += "\"0123456789 — é\",";
  big = "[" + big + "0]";
  ASSERT_TRUE(server->offer(kToken, resolved(big)));
  EXPECT_EQ(body_of(exchange(server->port(), request_for("/" + std::string(kToken)))), big);
}

TEST(AnswerServer, AnAnswerInPartsGoesOutAsItsPartsInOrder) {
  auto server = started();
  ASSERT_TRUE(server);
  const PreparedAnswer parts =
      resolved_in_parts("{\"value\":null}\n", {std::string(3u << 20, 'x') + "é", "", "— end"});
  ASSERT_TRUE(server->offer(kToken, parts));
  const std::string reply = exchange(server->port(), request_for("/" + std::string(kToken)));
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(reply.find("\r\nX-Vellorin-Answer: parts\r\n"), std::string::npos);
  EXPECT_TRUE(body_of(reply) == "{\"value\":null}\n" + std::string(3u << 20, 'x') + "é— end");
}

TEST(AnswerServer, StoppingClosesThePortAndRefusesNewAnswers) {
  auto server = started();
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();
  ASSERT_TRUE(server->offer(kToken, resolved("1")));
  // stop drops every waiting answer, and any offer made after it is refused.
  server->stop();
  EXPECT_EQ(server->waiting(), 0u);
  EXPECT_FALSE(server->offer(kOtherToken, resolved("2")));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Connecting may fail outright, or it may succeed against something that sends nothing; either
  // way the reply must be empty.
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const std::string reply = connected ? read_all(fd) : std::string();
  ::close(fd);
  EXPECT_EQ(reply, "");
}

// User plus system CPU time of the whole process, in microseconds, so the server's thread is
// counted too.
long cpu_microseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

void pause_for(long milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // nanosleep leaves the remaining time in left when a signal interrupts it, and the loop sleeps
  // again for that remainder.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// In a child process of its own, since it takes every descriptor: a request
// arrives while the server cannot accept it. Writes "<CPU microseconds the
// process used meanwhile> <status line of the reply once descriptors are
// free again>" to `out`.
int serve_with_descriptors_exhausted(int out) {
  // Each step that cannot set the scene returns its own code from 10 to 18. The parent treats any
  // nonzero exit as a failed setup.
  auto started_server = AnswerServer::start(kOrigin);
  if (!started_server) return 10;
  AnswerServer& server = **started_server;
  if (!server.offer(kToken, resolved("\"late\""))) return 11;
  // Served once first, so that the server's thread has started before the
  // table is full: a sanitizer's checks at a thread's start need descriptors.
  if (status_line(exchange(server.port(), request_for("/" + std::string(kOtherToken)))) !=
      "HTTP/1.1 404 Not Found") {
    return 18;
  }
  // The client socket is made before the descriptor table is filled, because no descriptor would
  // be left for it afterwards.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return 12;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 256;
  // Lowering the soft limit to 256 lets the fill loop reach EMFILE quickly.
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 13;
  std::vector<int> fillers;
  // Opens /dev/null until open fails. The loop must end on EMFILE with at least four fillers, so
  // that four can be closed later to make room.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  if (errno != EMFILE || fillers.size() < 4) return 14;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.port());
  // Connecting needs no new descriptor in this process. The kernel queues the connection on the
  // listener, although the server cannot accept it yet.
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return 15;
  }
  const std::string request = request_for("/" + std::string(kToken));
  if (::send(client, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 16;
  }
  pause_for(200);  // the server has met the full table by now
  // used counts this process's CPU during one idle second, the server's thread included, so a
  // thread that keeps retrying accept would show up here.
  const long before = cpu_microseconds();
  pause_for(1000);
  const long used = cpu_microseconds() - before;

  // Freeing four descriptors gives the server room to accept the queued connection and answer it.
  for (std::size_t i = 0; i < 4; ++i) ::close(fillers[i]);
  pollfd ready{client, POLLIN, 0};
  ::poll(&ready, 1, 20000);  // a guard: never reached when the server serves
  const std::string line = status_line(read_all(client));
  const std::string report = std::to_string(used) + " " + line;
  // The report goes to the parent through the pipe as text: the CPU microseconds, a space, then
  // the status line.
  if (::write(out, report.data(), report.size()) != static_cast<ssize_t>(report.size())) return 17;
  server.stop();
  return 0;
}

TEST(AnswerServer, RestsWhileDescriptorsRunOutAndServesOnceTheyAreBack) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::_exit(serve_with_descriptors_exhausted(report[1]));
  }
  ::close(report[1]);
  std::string text;
  char piece[256];
  // The parent closed its own write end first, so read reaches end of file once the child's end
  // closes at its exit.
  for (ssize_t got; (got = ::read(report[0], piece, sizeof piece)) > 0;) {
    text.append(piece, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "; " << text;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not set the scene";
  long used = -1;
  char line[64] = {};
  // Reads the number, then the rest of the line, up to 63 characters, into line; both must be
  // present.
  ASSERT_EQ(std::sscanf(text.c_str(), "%ld %63[^\n]", &used, line), 2) << text;
  // A second of an idle process; a thread that spins on the listener uses
  // most of it.
  std::printf("CPU used in one second of exhausted descriptors: %ld us\n", used);
  // 150000 microseconds is 15% of the measured second.
  EXPECT_LT(used, 150000) << text;
  EXPECT_EQ(std::string(line), "HTTP/1.1 200 OK") << text;
}

}  // namespace
}  // namespace vellorin::platform

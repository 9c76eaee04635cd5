#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invocation.h"

namespace vellorin::platform {

// Answers travel to the page as response bodies on this scheme: the page's
// bridge posts call n as a message, then fetches kAnswerAddress + "n".
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAnswerAddress = "ipc://localhost/";

// HTTP statuses of an answer: the body is the result's JSON, or the
// rejection text as a JSON string.
inline constexpr int kAnswerResolved = 200;
inline constexpr int kAnswerRejected = 400;

// One answer as the page's request for it receives it. Made on the thread
// that answers; the window thread only hands the shared body on, so its work
// does not grow with the answer's size.
struct PreparedAnswer {
  int status = kAnswerRejected;
  std::shared_ptr<const std::string> body;
  // With `in_parts`, the body is followed by these, and the whole is the
  // parts form below rather than JSON.
  std::vector<std::shared_ptr<const std::string>> more = {};
  bool in_parts = false;
};

// Encodes an answer for the page. A result body is the JSON that
// Responder::resolve wrote (body_json), long strings put back, passed on as it
// is; a rejection text becomes a JSON string the same way, bytes that are not
// UTF-8 included.
PreparedAnswer prepare_answer(InvokeAnswer answer);

// The same answer, its long strings apart: a result that has RawText becomes
// one line of JSON, {"value": the result with null in their places, "raw":
// [[path, length], ...]}, then the texts one after another, as they are; the
// page cuts them out by their lengths as JavaScript strings. Anything else is
// prepare_answer's.
PreparedAnswer prepare_answer_in_parts(InvokeAnswer answer);

// A request of the page for an answer, as the backend received it. Either
// call ends it; a request destroyed unanswered is ended by the backend as
// failed.
class AnswerRequest {
 public:
  virtual ~AnswerRequest() = default;
  virtual void finish(const PreparedAnswer& answer) = 0;
  virtual void refuse(std::string_view reason) = 0;
};

// What decides whether a request may have an answer.
struct AnswerRequestInfo {
  std::string address;   // the requested address
  std::string method;    // the HTTP method
  std::string origin;    // the request's Origin header; empty when it had none
  std::string page_url;  // the address of the page the web view shows now
};

// Pairs the answers of one window's page with the page's requests for them,
// whichever comes first; the first waits for the other. Window thread only.
// Each answer goes to one request at most: a second request for the same call
// is refused, and so is any request that does not come from the app's own
// page.
class AnswerExchange {
 public:
  // More requests than this waiting at once are refused; the page runs a
  // handful of calls at a time.
  static constexpr std::size_t kMaxWaiting = 1024;

  // The window shows a new page: what waits belonged to the old one.
  void new_page();

  // The answer of call `id` of the current page.
  void answer(std::uint64_t id, PreparedAnswer answer);

  // A request of the current page.
  void request(const AnswerRequestInfo& info, std::unique_ptr<AnswerRequest> request);

  std::size_t waiting_answers() const { return answers_.size(); }
  std::size_t waiting_requests() const { return requests_.size(); }

 private:
  std::map<std::uint64_t, PreparedAnswer> answers_;
  std::map<std::uint64_t, std::unique_ptr<AnswerRequest>> requests_;
  std::set<std::uint64_t> delivered_;
};

// The call id of an answer address ("ipc://localhost/12" → 12); none for
// anything else.
std::optional<std::uint64_t> answer_id(std::string_view address);

}  // namespace vellorin::platform

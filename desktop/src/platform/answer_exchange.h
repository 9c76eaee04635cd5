#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invocation.h"

namespace vellorin::platform {

// Answers travel to the page as response bodies from the answer server. When
// the page's fetch from there does not bring an answer, the bridge asks once
// more on this scheme, by the same token: kAnswerAddress + token. The scheme
// goes through the web view itself, where no other process can interfere.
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
  // Sends the body, then each of `more`.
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

class AnswerServer;

// Ends a request of the page on the ipc scheme with the answer that waits on
// `server` under the token in its address, which leaves the server: each
// answer goes out once, whichever way asked first. Refuses any request that
// is not the app's own page's, names no waiting answer, or comes when there
// is no server. Window thread only.
void hand_over_answer(AnswerServer* server, const AnswerRequestInfo& info,
                      std::unique_ptr<AnswerRequest> request);

// The token of an answer address ("ipc://localhost/" and 32 lowercase
// hexadecimal digits); none for anything else.
std::optional<std::string_view> answer_token(std::string_view address);

}  // namespace vellorin::platform

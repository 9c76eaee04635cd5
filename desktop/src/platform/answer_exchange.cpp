/*
 * Turns an engine's InvokeAnswer into the status and shared body the page receives, and ends the
 * page's requests for answers on the ipc scheme. prepare_answer and prepare_answer_in_parts build
 * a PreparedAnswer on the answering thread. On the window thread, hand_over_answer checks the
 * request's method, origin and shown page, reads the token from its address and takes the answer
 * out of the AnswerServer, so the same answer cannot also go out over HTTP.
 */
#include "platform/answer_exchange.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/answer_server.h"
#include "platform/asset_server.h"
#include "platform/page_message.h"

namespace vellorin::platform {

namespace {

bool from_app_page(const AnswerRequestInfo& info) {
  // The Origin header and the page the web view shows must both be the app's: a GET with the right
  // Origin is still refused while the view shows any other page.
  return info.method == "GET" && info.origin == kAppOrigin && is_app_origin_url(info.page_url);
}

}  // namespace

PreparedAnswer prepare_answer(InvokeAnswer answer) {
  if (answer.ok) {
    // With raw texts present, full_body builds the single body; without them `body` is already the
    // finished JSON and is moved on unchanged.
    if (!answer.raw.empty())
      return {kAnswerResolved, std::make_shared<const std::string>(full_body(answer))};
    return {kAnswerResolved, std::make_shared<const std::string>(std::move(answer.body))};
  }
  return {kAnswerRejected,
          std::make_shared<const std::string>(body_json(nlohmann::json(answer.body)))};
}

PreparedAnswer prepare_answer_in_parts(InvokeAnswer answer) {
  // Rejections, and results without raw pieces, have nothing to split, so they take the
  // single-body form.
  if (!answer.ok || answer.raw.empty()) return prepare_answer(std::move(answer));
  nlohmann::json places = nlohmann::json::array();
  PreparedAnswer prepared{kAnswerResolved, nullptr, {}, true};
  for (RawText& piece : answer.raw) {
    // Places and texts stay in the same order, so the page pairs them by index; for example, two
    // pieces of 3 and 5 UTF-16 units give "raw":[[p1,3],[p2,5]].
    places.push_back({std::move(piece.path), piece.utf16_length});
    prepared.more.push_back(std::move(piece.text));
  }
  prepared.body = std::make_shared<const std::string>("{\"value\":" + answer.body +
                                                      ",\"raw\":" + body_json(places) + "}\n");
  return prepared;
}

std::optional<std::string_view> answer_token(std::string_view address) {
  // The comparison is on a prefix: a shorter address compares unequal and yields nothing.
  if (address.substr(0, kAnswerAddress.size()) != kAnswerAddress) return std::nullopt;
  const std::string_view token = address.substr(kAnswerAddress.size());
  if (!is_answer_token(token)) return std::nullopt;
  return token;
}

void hand_over_answer(AnswerServer* server, const AnswerRequestInfo& info,
                      std::unique_ptr<AnswerRequest> request) {
  if (!server) {
    request->refuse("answers go by script here");
    return;
  }
  if (!from_app_page(info)) {
    request->refuse("answers go only to the app's own page");
    return;
  }
  const auto token = answer_token(info.address);
  if (!token) {
    request->refuse("not an answer address");
    return;
  }
  // take removes the answer, so a later HTTP fetch under the same token gets a 404.
  const auto answer = server->take(*token);
  if (!answer) {
    request->refuse("no answer waits under that token");
    return;
  }
  request->finish(*answer);
}

}  // namespace vellorin::platform

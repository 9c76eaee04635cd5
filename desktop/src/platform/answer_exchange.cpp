#include "platform/answer_exchange.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/asset_server.h"
#include "platform/page_message.h"

namespace vellorin::platform {

namespace {

bool from_app_page(const AnswerRequestInfo& info) {
  return info.method == "GET" && info.origin == kAppOrigin && is_app_origin_url(info.page_url);
}

}  // namespace

PreparedAnswer prepare_answer(InvokeAnswer answer) {
  if (answer.ok) {
    if (!answer.raw.empty())
      return {kAnswerResolved, std::make_shared<const std::string>(full_body(answer))};
    return {kAnswerResolved, std::make_shared<const std::string>(std::move(answer.body))};
  }
  return {kAnswerRejected,
          std::make_shared<const std::string>(body_json(nlohmann::json(answer.body)))};
}

PreparedAnswer prepare_answer_in_parts(InvokeAnswer answer) {
  if (!answer.ok || answer.raw.empty()) return prepare_answer(std::move(answer));
  nlohmann::json places = nlohmann::json::array();
  PreparedAnswer prepared{kAnswerResolved, nullptr, {}, true};
  for (RawText& piece : answer.raw) {
    places.push_back({std::move(piece.path), piece.utf16_length});
    prepared.more.push_back(std::move(piece.text));
  }
  prepared.body = std::make_shared<const std::string>("{\"value\":" + answer.body +
                                                      ",\"raw\":" + body_json(places) + "}\n");
  return prepared;
}

std::optional<std::uint64_t> answer_id(std::string_view address) {
  if (address.substr(0, kAnswerAddress.size()) != kAnswerAddress) return std::nullopt;
  const std::string_view digits = address.substr(kAnswerAddress.size());
  // Plain decimal digits only: no sign, no leading zero, no query.
  if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

void AnswerExchange::new_page() {
  // Requests of the old page end unanswered; its page is gone anyway.
  requests_.clear();
  answers_.clear();
  delivered_.clear();
}

void AnswerExchange::answer(std::uint64_t id, PreparedAnswer answer) {
  if (delivered_.count(id) || answers_.count(id)) return;
  if (auto it = requests_.find(id); it != requests_.end()) {
    std::unique_ptr<AnswerRequest> request = std::move(it->second);
    requests_.erase(it);
    delivered_.insert(id);
    request->finish(answer);
    return;
  }
  answers_.emplace(id, std::move(answer));
}

void AnswerExchange::request(const AnswerRequestInfo& info,
                             std::unique_ptr<AnswerRequest> request) {
  if (!from_app_page(info)) {
    request->refuse("answers go only to the app's own page");
    return;
  }
  const auto id = answer_id(info.address);
  if (!id) {
    request->refuse("not an answer address");
    return;
  }
  if (delivered_.count(*id) || requests_.count(*id)) {
    request->refuse("that answer has already been asked for");
    return;
  }
  if (auto it = answers_.find(*id); it != answers_.end()) {
    const PreparedAnswer answer = std::move(it->second);
    answers_.erase(it);
    delivered_.insert(*id);
    request->finish(answer);
    return;
  }
  if (requests_.size() >= kMaxWaiting) {
    request->refuse("too many answers asked for at once");
    return;
  }
  requests_.emplace(*id, std::move(request));
}

}  // namespace vellorin::platform

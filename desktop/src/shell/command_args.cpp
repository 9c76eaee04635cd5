/*
 * Reads the typed arguments of the program's commands out of an invoke body and turns every
 * mismatch into a rejection of the form "invalid args `key` for command `name`: detail". Each
 * typed reader goes through lookup, which refuses a bytes payload and gives null for a missing key
 * or a body that is not an object. The required readers turn that null into a "missing required
 * key" rejection, while the optional readers treat a missing key and a JSON null alike as empty.
 * Each read_*_args function reads its keys in a fixed order and stops at the first failure through
 * TRY.
 */
#include "shell/command_args.h"

#include <fmt/format.h>

#include <iterator>
#include <limits>

namespace vellorin::shell {

namespace {

// What a JSON value is, for a mismatch description.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
      // Uses dump to quote the string, with the replace handler so invalid UTF-8 is substituted
      // instead of making dump throw.
      return fmt::format("string {}",
                         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  // The binary and discarded cases leave the switch and fall through to "bytes".
  return "bytes";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace

std::string CommandArgReader::rejection(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

std::string CommandArgReader::missing(std::string_view key) const {
  // For example, key "paths" of command "make_thumbnails" gives "invalid args `paths` for command
  // `make_thumbnails`: command make_thumbnails missing required key paths".
  return rejection(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<const nlohmann::json*> CommandArgReader::lookup(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&body_);
  if (json == nullptr) {
    return fail(rejection(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                         "payload",
                         command_, key)));
  }
  // A body that is not an object makes every key read as absent, so required keys are reported as
  // missing and optional ones come back empty.
  if (!json->is_object()) return nullptr;
  const auto found = json->find(key);
  return found == json->end() ? nullptr : &*found;
}

Result<std::string> CommandArgReader::required_text(std::string_view key) const {
  TRY(const nlohmann::json* value, lookup(key));
  if (value == nullptr) return fail(missing(key));
  const nlohmann::json& json = *value;
  if (json.is_string()) return json.get<std::string>();
  return fail(rejection(key, invalid_type(json, "a string")));
}

Result<std::optional<std::string>> CommandArgReader::optional_text(std::string_view key) const {
  TRY(const nlohmann::json* value, lookup(key));
  // A JSON null counts as absent, so {"exportDir": null} reads the same as leaving the key out.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  const nlohmann::json& json = *value;
  if (json.is_string()) return std::optional<std::string>(json.get<std::string>());
  return fail(rejection(key, invalid_type(json, "a string")));
}

Result<std::optional<bool>> CommandArgReader::optional_bool(std::string_view key) const {
  TRY(const nlohmann::json* value, lookup(key));
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  const nlohmann::json& json = *value;
  if (json.is_boolean()) return std::optional<bool>(json.get<bool>());
  return fail(rejection(key, invalid_type(json, "a boolean")));
}

Result<std::vector<std::string>> CommandArgReader::text_list(std::string_view key) const {
  TRY(const nlohmann::json* value, lookup(key));
  if (value == nullptr) return fail(missing(key));
  const nlohmann::json& json = *value;
  if (!json.is_array()) return fail(rejection(key, invalid_type(json, "a sequence")));
  std::vector<std::string> texts;
  texts.reserve(json.size());
  for (const auto& item : json) {
    // The first item that is not a string rejects the whole list; the error describes that item,
    // not the list.
    if (!item.is_string()) return fail(rejection(key, invalid_type(item, "a string")));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<std::uint64_t> CommandArgReader::unsigned_integer(std::string_view key, std::uint64_t max,
                                                         std::string_view type_name) const {
  TRY(const nlohmann::json* value, lookup(key));
  if (value == nullptr) return fail(missing(key));
  const nlohmann::json& json = *value;
  // Non-negative integers are accepted whether the JSON holds them as signed or unsigned. A float
  // such as 3.0 is not accepted, even though its value is whole.
  if (json.is_number_unsigned() || (json.is_number_integer() && json.get<std::int64_t>() >= 0)) {
    const auto number = json.get<std::uint64_t>();
    if (number <= max) return number;
  }
  // In nlohmann::json this test is also true for unsigned values, so both negatives and values
  // above `max` get "invalid value". For example, maxEdge 5000000000 gives "invalid value: integer
  // `5000000000`, expected u32", and -1 is reported the same way.
  if (json.is_number_integer()) {
    return fail(
        rejection(key, fmt::format("invalid value: {}, expected {}", describe(json), type_name)));
  }
  // Anything that is not an integer gets "invalid type"; for example, "12" gives "invalid type:
  // string "12", expected u32".
  return fail(rejection(key, invalid_type(json, type_name)));
}

Result<std::uint32_t> CommandArgReader::unsigned32(std::string_view key) const {
  TRY(std::uint64_t number,
      unsigned_integer(key, std::numeric_limits<std::uint32_t>::max(), "u32"));
  // The cast cannot truncate, because unsigned_integer has already capped the value at the uint32
  // maximum.
  return static_cast<std::uint32_t>(number);
}

Result<std::uint64_t> CommandArgReader::unsigned64(std::string_view key) const {
  // With the whole uint64 range as the maximum, only a negative integer or a non-integer type can
  // be rejected here.
  return unsigned_integer(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<base::PagePath> CommandArgReader::page_path(std::string_view key) const {
  TRY(std::string text, required_text(key));
  return base::PagePath(std::move(text));
}

Result<std::optional<base::PagePath>> CommandArgReader::optional_page_path(
    std::string_view key) const {
  TRY(std::optional<std::string> text, optional_text(key));
  if (!text) return std::optional<base::PagePath>();
  return std::optional<base::PagePath>(std::move(*text));
}

Result<std::vector<base::PagePath>> CommandArgReader::page_path_list(std::string_view key) const {
  TRY(std::vector<std::string> texts, text_list(key));
  // Move iterators hand each string over to its PagePath instead of copying it.
  return std::vector<base::PagePath>(std::make_move_iterator(texts.begin()),
                                     std::make_move_iterator(texts.end()));
}

Result<RunVellorArgs> read_run_vellor_args(std::string_view command,
                                           const platform::InvokeBody& body) {
  const CommandArgReader reader(command, body);
  // The keys are read in this order, so a call that is wrong in several places is rejected for
  // inputPath first, then exportDir, then phase.
  TRY(base::PagePath input_path, reader.page_path("inputPath"));
  TRY(std::optional<base::PagePath> export_dir, reader.optional_page_path("exportDir"));
  TRY(std::string phase, reader.required_text("phase"));
  TRY(std::optional<bool> overwrite_confirmed, reader.optional_bool("overwriteConfirmed"));
  // An absent or null overwriteConfirmed becomes false.
  return RunVellorArgs{std::move(input_path), std::move(export_dir), std::move(phase),
                       overwrite_confirmed.value_or(false)};
}

Result<MakeThumbnailsArgs> read_make_thumbnails_args(std::string_view command,
                                                     const platform::InvokeBody& body) {
  const CommandArgReader reader(command, body);
  TRY(std::vector<base::PagePath> paths, reader.page_path_list("paths"));
  // maxEdge is checked only after every path has been read, so a bad path is reported before a bad
  // maxEdge.
  TRY(std::uint32_t max_edge, reader.unsigned32("maxEdge"));
  return MakeThumbnailsArgs{std::move(paths), max_edge};
}

Result<RevealInFolderArgs> read_reveal_in_folder_args(std::string_view command,
                                                      const platform::InvokeBody& body) {
  const CommandArgReader reader(command, body);
  TRY(base::PagePath path, reader.page_path("path"));
  return RevealInFolderArgs{std::move(path)};
}

Result<ReadTextSnippetArgs> read_read_text_snippet_args(std::string_view command,
                                                        const platform::InvokeBody& body) {
  const CommandArgReader reader(command, body);
  TRY(base::PagePath path, reader.page_path("path"));
  // maxChars takes any non-negative integer that fits in 64 bits; no smaller bound is applied
  // here.
  TRY(std::uint64_t max_chars, reader.unsigned64("maxChars"));
  return ReadTextSnippetArgs{std::move(path), max_chars};
}

}  // namespace vellorin::shell

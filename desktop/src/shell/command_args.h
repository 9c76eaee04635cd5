#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "platform/invocation.h"

namespace vellorin::shell {

struct RunVellorArgs {
  base::PagePath input_path;
  std::optional<base::PagePath> export_dir;
  std::string phase;
  bool overwrite_confirmed = false;  // absent and null count as false
};

struct MakeThumbnailsArgs {
  std::vector<base::PagePath> paths;
  std::uint32_t max_edge = 0;
};

struct RevealInFolderArgs {
  base::PagePath path;
};

struct ReadTextSnippetArgs {
  base::PagePath path;
  std::uint64_t max_chars = 0;
};

// Reads one command's named arguments by their kinds. Each failure is the
// whole argument rejection: "invalid args `{key}` for command `{command}`: …".
class CommandArgReader {
 public:
  CommandArgReader(std::string_view command, const platform::InvokeBody& body)
      : command_(command), body_(body) {}

  Result<std::string> required_text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // Paths from the page: texts that become paths only through PagePath.
  Result<base::PagePath> page_path(std::string_view key) const;
  Result<std::optional<base::PagePath>> optional_page_path(std::string_view key) const;
  Result<std::vector<base::PagePath>> page_path_list(std::string_view key) const;
  Result<std::uint32_t> unsigned32(std::string_view key) const;
  Result<std::uint64_t> unsigned64(std::string_view key) const;

 private:
  // The value under `key`; nullptr when absent. Fails for a bytes payload.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key, std::uint64_t max,
                                         std::string_view type_name) const;
  std::string rejection(std::string_view key, std::string_view detail) const;
  std::string missing(std::string_view key) const;

  std::string_view command_;
  const platform::InvokeBody& body_;
};

// The argument sets of the four commands, read in the order of their tables.
Result<RunVellorArgs> read_run_vellor_args(std::string_view command,
                                           const platform::InvokeBody& body);
Result<MakeThumbnailsArgs> read_make_thumbnails_args(std::string_view command,
                                                     const platform::InvokeBody& body);
Result<RevealInFolderArgs> read_reveal_in_folder_args(std::string_view command,
                                                      const platform::InvokeBody& body);
Result<ReadTextSnippetArgs> read_read_text_snippet_args(std::string_view command,
                                                        const platform::InvokeBody& body);

}  // namespace vellorin::shell

#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/invocation.h"
#include "platform/task_runtime.h"
#include "shell/command_args.h"

namespace vellorin::shell {

// The bodies of the four commands. Each gets its arguments already read and
// gives its result as JSON, or the plain rejection text.
template <class Args>
using CommandBody =
    std::function<Result<nlohmann::ordered_json>(const Args&, const platform::AppHandle&)>;

struct CommandBodies {
  CommandBody<RunVellorArgs> run_vellor;
  CommandBody<MakeThumbnailsArgs> make_thumbnails;
  CommandBody<RevealInFolderArgs> reveal_in_folder;
  CommandBody<ReadTextSnippetArgs> read_text_snippet;
};

// The program's real command bodies.
CommandBodies default_command_bodies();

// The window platform's invoke handler for the program's own commands.
class CommandDispatcher {
 public:
  explicit CommandDispatcher(platform::TaskRuntime& runtime,
                             CommandBodies bodies = default_command_bodies());

  // For one of the four command names: takes the invocation over, queues its
  // command as a task on the runtime and returns true at once. For any other
  // name: leaves the invocation untouched and returns false.
  bool dispatch_command(platform::Invocation& invocation);

  // As a platform::InvokeHandler. The dispatcher must outlive the handler.
  platform::InvokeHandler invoke_handler();

 private:
  platform::TaskRuntime& runtime_;
  std::shared_ptr<const CommandBodies> bodies_;
};

}  // namespace vellorin::shell

/*
 * Routes the window platform's invocations of the four program commands to their bodies.
 * dispatch_command looks the command name up in a fixed table and, on a match, moves the
 * invocation into a task on the runtime. That task reads the arguments with the command's reader,
 * runs the body and resolves or rejects the responder exactly once. The bodies sit behind a shared
 * pointer, and each queued task holds its own copy of it, so the bodies stay alive until the task
 * has run.
 */
#include "shell/command_dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <string_view>
#include <utility>

#include "shell/make_thumbnails.h"
#include "shell/read_text_snippet.h"
#include "shell/reveal_in_folder.h"
#include "shell/run_vellor.h"

namespace vellorin::shell {

namespace {

using platform::Invocation;

// Reads the arguments, runs the body and answers exactly once. A throw from a
// body still answers instead of ending the worker (and the program).
template <class Args, class Reader>
void run_command(Invocation& invocation, Reader read_args, const CommandBody<Args>& body) {
  // The read and the run share one lambda, so an argument rejection, a missing body and a thrown
  // exception all end as one Result that is answered in one place below.
  Result<nlohmann::ordered_json> result = [&]() -> Result<nlohmann::ordered_json> {
    try {
      TRY(const auto args, read_args(invocation.command, invocation.arguments));
      // Without this check, calling an empty std::function would throw std::bad_function_call and
      // land in the generic catch; checking first gives that case its own message.
      if (!body) return fail(fmt::format("internal: command {} has no body", invocation.command));
      return body(args, invocation.app);
    } catch (const std::exception& error) {
      return fail(fmt::format("internal: command {} failed unexpectedly: {}", invocation.command,
                              error.what()));
    } catch (...) {
      return fail(fmt::format("internal: command {} failed unexpectedly", invocation.command));
    }
  }();
  // Exactly one of resolve or reject is called for each invocation.
  if (result) {
    invocation.responder.resolve(std::move(*result));
  } else {
    invocation.responder.reject(std::move(result.error()));
  }
}

using CommandRunner = void (*)(Invocation&, const CommandBodies&);

struct CommandEntry {
  std::string_view name;
  CommandRunner run;
};

// Names must match exactly. Lambdas with no captures convert to the plain function pointer
// CommandRunner, which lets the table be constexpr.
constexpr CommandEntry kCommands[] = {
    {"run_vellor",
     [](Invocation& invocation, const CommandBodies& bodies) {
       run_command(invocation, read_run_vellor_args, bodies.run_vellor);
     }},
    {"make_thumbnails",
     [](Invocation& invocation, const CommandBodies& bodies) {
       run_command(invocation, read_make_thumbnails_args, bodies.make_thumbnails);
     }},
    {"reveal_in_folder",
     [](Invocation& invocation, const CommandBodies& bodies) {
       run_command(invocation, read_reveal_in_folder_args, bodies.reveal_in_folder);
     }},
    {"read_text_snippet",
     [](Invocation& invocation, const CommandBodies& bodies) {
       run_command(invocation, read_read_text_snippet_args, bodies.read_text_snippet);
     }},
};

}  // namespace

CommandBodies default_command_bodies() {
  return CommandBodies{run_vellor, make_thumbnails, reveal_in_folder, read_text_snippet};
}

CommandDispatcher::CommandDispatcher(platform::TaskRuntime& runtime, CommandBodies bodies)
    : runtime_(runtime), bodies_(std::make_shared<const CommandBodies>(std::move(bodies))) {}

bool CommandDispatcher::dispatch_command(Invocation& invocation) {
  for (const auto& entry : kCommands) {
    if (invocation.command != entry.name) continue;
    // After a match the invocation has been moved into the task, so the caller must not use it
    // once true is returned.
    runtime_.spawn([run = entry.run, bodies = bodies_, task = std::move(invocation)]() mutable {
      run(task, *bodies);
    });
    return true;
  }
  return false;
}

platform::InvokeHandler CommandDispatcher::invoke_handler() {
  // Captures the raw this pointer, so calling the handler is only valid while the dispatcher is
  // alive.
  return [this](Invocation& invocation) { return dispatch_command(invocation); };
}

}  // namespace vellorin::shell

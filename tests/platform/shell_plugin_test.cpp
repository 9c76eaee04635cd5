/*
 * Tests the shell plugin's scope check and its execute command. shell_scope_allows is checked
 * directly against a table of program names, sidecar flags and arguments. A fixture sends
 * "plugin:shell|execute" messages through a Router whose permission map grants the command under
 * kSideProgramScope. It then runs the manual window thread and reads the settled answer from the
 * first script the fake window received. The cases cover a missing side program, programs outside
 * the scope, and a real script whose exit code, stdout and stderr come back.
 */
#include "platform/shell_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform_test_support.h"

namespace vellorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::main_grant;
using testing::ManualWindowThread;
using testing::parse_settle;

// Allow list with one entry: binaries/vellor-cli run as a sidecar with args true; the deny list is
// empty.
const CommandScope kSideProgramScope{
    {nlohmann::json{{"args", true}, {"name", "binaries/vellor-cli"}, {"sidecar", true}}}, {}};

TEST(ShellScope, OnlyTheNamedSideProgram) {
  const std::vector<CommandScope> scopes{kSideProgramScope};
  struct Case {
    const char* program;
    bool sidecar;
    std::vector<std::string> args;
    bool allowed;
  };
  const Case cases[] = {
      {"binaries/vellor-cli", true, {}, true},
      {"binaries/vellor-cli", true, {"--vellor-run", "-f", "x; rm -rf /"}, true},
      {"binaries/vellor-cli", false, {}, false},
      {"binaries/../binaries/vellor-cli", true, {}, false},
      {"sh", true, {}, false},
      {"/bin/sh", false, {"-c", "id"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_scope_allows(scopes, c.program, c.sidecar, c.args), c.allowed) << c.program;
  }
  // With no scopes at all, nothing is allowed.
  EXPECT_FALSE(shell_scope_allows({}, "binaries/vellor-cli", true, {}));
  CommandScope denied = kSideProgramScope;
  // The same entry in deny and allow: deny wins.
  denied.deny = denied.allow;
  EXPECT_FALSE(shell_scope_allows({denied}, "binaries/vellor-cli", true, {}));
}

class ShellPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of this binary apart; remove_all clears leftovers from
    // an earlier run.
    folder = fs::temp_directory_path() / ("vellorin-shell-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The plugin resolves side programs under this folder: the run test places binaries/vellor-cli
    // here, and the missing-program test leaves it out.
    registry->add(make_shell_plugin(folder));
    map->allowed["plugin:shell|execute"] = {main_grant(1)};
    // Grant 1 above ties the execute permission to scope entry 1.
    map->scopes[1] = kSideProgramScope;
  }
  void TearDown() override { fs::remove_all(folder); }

  testing::Settled execute(const nlohmann::json& args) {
    Router router(map, nullptr, registry, nullptr, thread.poster(), AppHandle{});
    // Cleared so that at(0) below is this call's answer.
    window->scripts.clear();
    const nlohmann::json message = {{"id", 1}, {"cmd", "plugin:shell|execute"}, {"args", args}};
    router.handle_message(message.dump(), {"main", "main", Origin::local, ""}, window);
    // The router posts its work to the manual thread; nothing settles until run drains it.
    thread.run();
    return parse_settle(window->scripts.at(0));
  }

  fs::path folder;
  std::shared_ptr<PluginRegistry> registry = std::make_shared<PluginRegistry>();
  std::shared_ptr<PermissionMap> map = std::make_shared<PermissionMap>();
  ManualWindowThread thread;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

TEST_F(ShellPluginTest, MissingSideProgramAnswersAClearError) {
  auto settled = execute(
      {{"program", "binaries/vellor-cli"}, {"args", {"--help"}}, {"options", {{"sidecar", true}}}});
  EXPECT_FALSE(settled.ok);
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(settled.value.get<std::string>().rfind(
                "The side program binaries/vellor-cli is not part of this installation", 0),
            0u)
      << settled.value;
}

TEST_F(ShellPluginTest, OtherProgramsAreRefusedByTheScope) {
  // Three refusals: a shell that is not in the scope, the right name without the sidecar flag, and
  // an absolute shell path with the flag.
  for (const auto& args :
       {nlohmann::json{{"program", "sh"}, {"args", {"-c", "id"}}},
        nlohmann::json{{"program", "binaries/vellor-cli"}},
        nlohmann::json{{"program", "/bin/sh"}, {"options", {{"sidecar", true}}}}}) {
    auto settled = execute(args);
    EXPECT_FALSE(settled.ok) << args;
    EXPECT_NE(settled.value.get<std::string>().find("is not allowed by the shell scope"),
              std::string::npos)
        << settled.value;
  }
}

TEST_F(ShellPluginTest, RunsTheSideProgramWithoutAShell) {
  fs::create_directories(folder / "binaries");
  const fs::path program = folder / "binaries" / "vellor-cli";
  {
    std::ofstream out(program);
    // The script prints each argument in brackets, writes one line to stderr and exits 3.
    out << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho oops >&2\nexit 3\n";
  }
  // Without execute permission the plugin could not start the script.
  fs::permissions(program, fs::perms::owner_all);
  auto settled = execute({{"program", "binaries/vellor-cli"},
                          {"args", {"a b", "$(touch pwned)", "; id"}},
                          {"options", {{"sidecar", true}}}});
  // A nonzero exit still settles ok; the code is reported in the value.
  ASSERT_TRUE(settled.ok) << settled.value;
  EXPECT_EQ(settled.value["code"], 3);
  EXPECT_EQ(settled.value["stdout"], "[a b]\n[$(touch pwned)]\n[; id]\n");
  EXPECT_EQ(settled.value["stderr"], "oops\n");
  // Checked relative to the working directory: had a shell expanded $(...), this file would exist.
  EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace vellorin::platform

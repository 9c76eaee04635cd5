// The page cannot reach anything outside the app: the policy blocks loopback
// fetches and inline scripts, the navigation guard refuses other origins and
// new windows. Only 127.0.0.1 is ever named, and nothing listens there.

#include <gtest/gtest.h>

#include "window_harness.h"

namespace vellorin::window_testing {
namespace {

class SecurityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harness = new WindowHarness(); }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  void SetUp() override { harness->open_page("/index.html"); }

  static nlohmann::json run(const std::string& body) {
    return VELLORIN_EXPECT_OK(harness->driver().run_script(body));
  }

  static WindowHarness* harness;
};
WindowHarness* SecurityTest::harness = nullptr;

TEST_F(SecurityTest, FetchOfALoopbackAddressIsBlockedByThePolicy) {
  auto result = run(R"JS(
    const violations = [];
    document.addEventListener("securitypolicyviolation",
        (e) => violations.push({uri: e.blockedURI, directive: e.effectiveDirective}));
    let outcome;
    try {
      await fetch("http://127.0.0.1:9/");
      outcome = "fetched";
    } catch (e) {
      outcome = "rejected: " + e.name;
    }
    await new Promise((r) => setTimeout(r, 100));
    return {outcome, violations};
  )JS");
  EXPECT_EQ(result["outcome"], "rejected: TypeError") << result;
  // The header and the page's meta element each enforce the policy, and
  // each reports the block.
  ASSERT_GE(result["violations"].size(), 1u) << result;
  for (const auto& violation : result["violations"]) {
    EXPECT_EQ(violation["directive"], "connect-src");
    EXPECT_EQ(violation["uri"].get<std::string>().rfind("http://127.0.0.1:9", 0), 0u) << result;
  }
}

TEST_F(SecurityTest, InlineScriptsNeverRun) {
  // Added by the page at run time: blocked, and the violation is reported.
  auto added = run(R"JS(
    const violations = [];
    document.addEventListener("securitypolicyviolation",
        (e) => violations.push(e.effectiveDirective));
    const script = document.createElement("script");
    script.textContent = "window.injectedRan = true;";
    document.body.appendChild(script);
    await new Promise((r) => setTimeout(r, 100));
    return {ran: window.injectedRan === true, violations};
  )JS");
  EXPECT_EQ(added["ran"], false);
  ASSERT_GE(added["violations"].size(), 1u) << added;
  for (const auto& directive : added["violations"]) EXPECT_EQ(directive, "script-src-elem");

  // In a served page: the header's policy stops it, while the page's module
  // from its own origin still runs.
  harness->open_page("/test/inline.html");
  ASSERT_TRUE(harness->driver().wait_until("window.moduleRan === true"));
  EXPECT_EQ(run("return window.inlineRan === true;"), false);
}

TEST_F(SecurityTest, NavigationAwayAndNewWindowsAreRefused) {
  // Port 9 is one WebKit refuses by itself, so the guard's own refusals are
  // shown with the local development server's port (nothing listens there,
  // and the guard refuses before any request is made) and another host of
  // the app's scheme. WebKit's refusals of port 9 and of file: URLs still
  // leave the page where it is.
  auto& driver = harness->driver();
  const auto refused_before = driver.refused_navigations().size();
  run("window.stillHere = true;");
  const char* attempts[] = {
      R"JS(location.href = "http://127.0.0.1:5173/elsewhere";)JS",
      R"JS(location.assign("vellorin://elsewhere/index.html");)JS",
      R"JS(const a = document.createElement("a"); a.href = "http://127.0.0.1:5173/link";
           document.body.appendChild(a); a.click();)JS",
      R"JS(location.href = "http://127.0.0.1:9/";)JS",
      R"JS(location.href = "file:///etc/hostname";)JS",
  };
  for (const char* attempt : attempts) {
    run(attempt);
    driver.pump(std::chrono::milliseconds(300));
    EXPECT_EQ(run("return {here: window.stillHere === true, href: location.href};"),
              (nlohmann::json{{"here", true}, {"href", "vellorin://localhost/index.html"}}))
        << attempt;
  }
  EXPECT_EQ(run("return window.open('http://127.0.0.1:5173/popup') === null;"), true);

  const auto refused = driver.refused_navigations();
  ASSERT_EQ(refused.size(), refused_before + 4);
  EXPECT_EQ(
      std::vector<std::string>(refused.begin() + static_cast<long>(refused_before), refused.end()),
      (std::vector<std::string>{"http://127.0.0.1:5173/elsewhere",
                                "vellorin://elsewhere/index.html", "http://127.0.0.1:5173/link",
                                "http://127.0.0.1:5173/popup"}));
}

TEST_F(SecurityTest, OtherPagesOfTheAppShowThePage) {
  // A path the table lacks falls back to the page itself, under the policy.
  harness->open_page("/no/such/page");
  EXPECT_EQ(run("return document.getElementById('app') !== null;"), true);
  EXPECT_EQ(run("return location.href;"), "vellorin://localhost/no/such/page");
}

TEST_F(SecurityTest, EachAnswerGoesOnceToTheRequestForItsOwnCall) {
  // Calls posted by hand with ids and tokens the bridge does not know, so
  // their answers can be asked for directly: before they are there, once
  // they are, again, and in ways the server refuses.
  auto result = run(R"JS(
    const post = (id, cmd, answer) => window.webkit.messageHandlers.vellorin.postMessage(
        JSON.stringify({id, cmd, args: {}, answer}));
    const ask = async (address, init) => {
      try {
        const response = await fetch(address, init);
        return response.status + " " + await response.text();
      } catch (e) {
        return "refused: " + e.name;
      }
    };
    const a = "a".repeat(32), b = "b".repeat(32), c = "c".repeat(32);
    const early = await ask("http://ipc.localhost/" + a);  // asked before the call is made
    post(900001, "plugin:app|name", a);
    post(900002, "plugin:window|set_title", b);
    post(900003, "plugin:app|name", c);
    await new Promise((r) => setTimeout(r, 300));
    return {
      early,
      first: await ask("http://ipc.localhost/" + a),
      rejected: await ask("http://ipc.localhost/" + b),
      again: await ask("http://ipc.localhost/" + a),
      posted: await ask("http://ipc.localhost/" + c, {method: "POST", body: "{}"}),
      guessed: await ask("http://ipc.localhost/" + "d".repeat(32)),
      malformed: await ask("http://ipc.localhost/" + c.toUpperCase()),
      kept: await ask("http://ipc.localhost/" + c),
      scheme: await ask("ipc://localhost/900003"),
    };
  )JS");
  EXPECT_EQ(result["first"], "200 \"Vellorin\"") << result;
  EXPECT_EQ(result["rejected"], "400 \"Command plugin:window|set_title not allowed by ACL\"")
      << result;
  // What was refused did not use the third answer up.
  EXPECT_EQ(result["kept"], "200 \"Vellorin\"") << result;
  for (const char* refused : {"early", "again", "posted", "guessed", "malformed", "scheme"}) {
    EXPECT_EQ(result[refused], "refused: TypeError") << refused << ": " << result;
  }
}

TEST_F(SecurityTest, ACallWhoseMessageIsRefusedIsStillAnswered) {
  // Too deep to be read: refused with its id before its token is read, so the
  // rejection comes back as a script.
  auto result = run(R"JS(
    let deep = {};
    for (let i = 0; i < 100; i++) deep = {deep};
    try {
      await window.__VELLORIN_IPC__.invoke("plugin:app|name", deep);
      return "resolved";
    } catch (e) {
      return "rejected: " + e;
    }
  )JS");
  EXPECT_EQ(result.get<std::string>().rfind("rejected: ", 0), 0u) << result;
}

}  // namespace
}  // namespace vellorin::window_testing

/*
 * Checks parse_cli_options against a table of argument lists, comparing the resulting file,
 * optional report, export-directory and text paths, and the preview flag. The rows cover several
 * behaviours. A missing file falls back to Section.one. A value option with nothing after it is
 * dropped. The last setting wins. A value option takes the next element even when it looks like an
 * option. Unknown words such as -h become the file.
 */
#include "engine/run_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellorin::engine {
namespace {

// One row of expectations. An empty optional means the option must stay unset, which is not the
// same as being set to empty text.
struct OptionsCase {
  std::vector<std::string> args;
  std::string file;
  std::optional<std::string> report;
  std::optional<std::string> export_dir;
  std::optional<std::string> text;
  bool preview_only;
};

// Turns an optional path into an optional string so it compares directly with the row. An unset
// path stays nullopt instead of becoming "".
std::optional<std::string> as_text(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

TEST(ParseCliOptions, TableOfArgumentLists) {
  // In the --library, -l and --FILE rows the expected file only shows that the last bare word
  // wins. Whether the option word itself is kept as a file is not visible, because a later word
  // overrides it.
  const std::vector<OptionsCase> cases = {
      {{}, "Section.one", {}, {}, {}, false},
      {{"--vellor-run"}, "Section.one", {}, {}, {}, false},
      // A value option at the end is dropped.
      {{"--report"}, "Section.one", {}, {}, {}, false},
      {{"-f"}, "Section.one", {}, {}, {}, false},
      {{"x.one", "-t"}, "x.one", {}, {}, {}, false},
      // Later settings win.
      {{"-f", "a.one", "b.one"}, "b.one", {}, {}, {}, false},
      {{"b.one", "--file", "a.one"}, "a.one", {}, {}, {}, false},
      {{"-r", "one.json", "--report", "two.json"}, "Section.one", "two.json", {}, {}, false},
      // A value option consumes the next element whatever it looks like.
      {{"--report", "--text", "x.one"}, "x.one", "--text", {}, {}, false},
      {{"-e", "--preview-only"}, "Section.one", {}, "--preview-only", {}, false},
      {{"--library", "x.one"}, "x.one", {}, {}, {}, false},
      {{"-l", "x.one"}, "x.one", {}, {}, {}, false},
      // Whole-text, case-sensitive matching.
      {{"--Preview-Only"}, "--Preview-Only", {}, {}, {}, false},
      {{"--file=x.one"}, "--file=x.one", {}, {}, {}, false},
      {{"--FILE", "y.one"}, "y.one", {}, {}, {}, false},
      {{"-h"}, "-h", {}, {}, {}, false},
      {{"--vellor-run", "--preview-only", "-f", "in.one", "-r", "out/r.json", "-e", "exp", "-t",
        "notes.txt"},
       "in.one",
       "out/r.json",
       "exp",
       "notes.txt",
       true},
      {{"--export-dir", "e", "--text", "t.txt", "--preview-only", "--preview-only"},
       "Section.one",
       {},
       "e",
       "t.txt",
       true},
      // Paths are kept exactly as given.
      {{"-f", "  ../odd name.ONE  "}, "  ../odd name.ONE  ", {}, {}, {}, false},
      {{"-f", ""}, "", {}, {}, {}, false},
  };
  for (const OptionsCase& c : cases) {
    std::string label;
    // The brackets make empty and padded arguments visible in the trace. For example, {"-f", ""}
    // is labelled [-f][].
    for (const std::string& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    // Every field is checked for every row, so a row also fails if an option leaks into a field it
    // should not set.
    const RunOptions options = parse_cli_options(c.args);
    EXPECT_EQ(options.file.string(), c.file);
    EXPECT_EQ(as_text(options.report), c.report);
    EXPECT_EQ(as_text(options.export_dir), c.export_dir);
    EXPECT_EQ(as_text(options.text), c.text);
    EXPECT_EQ(options.preview_only, c.preview_only);
  }
}

}  // namespace
}  // namespace vellorin::engine

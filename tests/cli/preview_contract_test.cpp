// The two halves of a preview together: the real executable run exactly as
// run_vellor runs it (the preview template of the compiled-in product
// manifest, a staging folder with its report and "exports"), and its answer
// read by the page's own preview model under node. What the user is told about
// a file, and which pictures the page asks to see, come from this pairing.

#include <gtest/gtest.h>

#include <random>

#include "cli/cli_harness.h"
#include "imaging/picture.h"
#include "imaging/picture_encoder.h"
#include "shell/product_manifest.h"
#include "shell/run_vellor.h"

namespace vellorin::cli_testing {
namespace {

const fs::path kSamples = VELLORIN_SAMPLES_DIR;
const fs::path kWeb = fs::path(VELLORIN_SOURCE_DIR) / "desktop/web";
const std::string kNode = VELLORIN_NODE_EXECUTABLE;

const std::string kRenamed =
    "This file doesn't look like a OneNote section inside \u2014 it may have been renamed, "
    "truncated, or only partly downloaded from OneDrive.";
const std::string kTableOfContents =
    "This is a notebook table-of-contents file (.onetoc2). It lists your sections but holds none "
    "of your notes \u2014 open the .one section files themselves.";

ByteVec picture_file(std::uint32_t width, std::uint32_t height, bool png) {
  imaging::Picture picture = imaging::make_picture(width, height, imaging::PixelLayout::Rgb, 8);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  auto encoded = png ? imaging::encode_png(picture)
                     : imaging::encode_jpeg(picture, imaging::JpegSettings{90, true});
  if (!encoded) ADD_FAILURE() << "cannot encode the test picture";
  return encoded ? ByteVec(encoded->begin(), encoded->end()) : ByteVec{};
}

ByteVec random_bytes(std::size_t n) {
  std::mt19937 generator(20261213);
  ByteVec bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The run response that run_vellor would answer for `input`, from the real
// executable's exit code, console texts and report file.
json preview_response(Sandbox& box, const fs::path& input) {
  const fs::path staging = box.work() / "preview-staging";
  fs::remove_all(staging);
  fs::create_directories(staging / "exports");
  const fs::path report = staging / "recovery-report.json";
  const std::string exports = (staging / "exports").string();
  const auto args_template = shell::args_for_phase("preview");
  if (!args_template) {
    ADD_FAILURE() << args_template.error();
    return json::object();
  }
  const ProcessResult run = box.run(
      shell::expand_args_template(*args_template, input.string(), report.string(), exports));
  std::error_code ec;
  return json{{"exitCode", run.exit_code},
              {"reportJson", fs::exists(report, ec) ? testing::read_whole_file(report) : ""},
              {"stderr", run.err},
              {"stdout", run.out},
              {"exportDir", exports},
              {"integrity", json::object()}};
}

// What the page makes of each response: ok, the explanation, the pictures.
json page_view_of(Sandbox& box, const json& responses) {
  const fs::path answers = box.tmp() / "responses.json";
  testing::put_file(answers, responses.dump());
  const ProcessResult node =
      run_process(kNode, {(kWeb / "tests/contract/preview_of_runs.mjs").string(), answers.string()},
                  kWeb, box.tmp());
  EXPECT_EQ(node.exit_code, 0) << node.err;
  return node.exit_code == 0 ? json::parse(node.out) : json::array();
}

struct Case {
  std::string name;
  ByteVec bytes;
  bool ok;
  std::string why;                      // when not ok
  std::vector<std::string> candidates;  // relative to the exports folder
  std::vector<bool> written;            // which candidates the run wrote
};

TEST(PreviewContract, WhatThePageSaysAboutWhatTheEngineRead) {
  if (kNode.empty()) GTEST_SKIP() << "node is not installed";
  fixtures::RevisionStoreBuilder unknown_type;
  unknown_type.set_file_type_guid(fixtures::numbered_guid(7));
  ByteVec cut_package = fixtures::package_with_pages({{"Cut", {"short"}}});
  cut_package.resize(66);  // past the format GUID, short of the 68-byte header
  const ByteVec hello = {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};

  std::vector<Case> cases = {
      {"an empty file", {}, false, kRenamed, {}, {}},
      {"11 bytes", hello, false, kRenamed, {}, {}},
      {"2,000 random bytes", random_bytes(2000), false, kRenamed, {}, {}},
      {"a section with an unknown file-type GUID", unknown_type.build(), false, kRenamed, {}, {}},
      {"a packaged section cut inside its header", cut_package, false, kRenamed, {}, {}},
      {"an empty table of contents",
       fixtures::revision_store_with_pages({}, fixtures::FileKind::kTableOfContents),
       false,
       kTableOfContents,
       {},
       {}},
      // The small picture fits the preview box and is not written; the large
      // one gets a reduced copy.
      {"a packaged section with a small and a large picture",
       fixtures::package_with_pages({{"Garden", {"Seeds", "Shed"}}},
                                    {picture_file(40, 30, true), picture_file(900, 600, false)}),
       true,
       "",
       {"attachments/attachment-001.png", "attachments/attachment-002-preview.jpg"},
       {false, true}},
  };

  Sandbox box;
  json responses = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path input = box.put_input("input-" + std::to_string(i) + ".one", cases[i].bytes);
    responses.push_back(preview_response(box, input));
    // The next case empties the staging folder: look at what this one wrote now.
    const fs::path exports = box.work() / "preview-staging/exports";
    for (std::size_t k = 0; k < cases[i].candidates.size(); ++k) {
      EXPECT_EQ(fs::exists(exports / cases[i].candidates[k]), cases[i].written[k])
          << cases[i].name << ": " << cases[i].candidates[k];
    }
  }
  const json views = page_view_of(box, responses);
  ASSERT_EQ(views.size(), cases.size()) << views;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const json& view = views[i];
    const json& response = responses[i];
    EXPECT_EQ(view["ok"], c.ok) << response;
    EXPECT_EQ(view["why"], c.ok ? json(nullptr) : json(c.why)) << response;
    std::vector<std::string> candidates;
    for (const std::string& path : c.candidates) {
      candidates.push_back(response["exportDir"].get<std::string>() + "/" + path);
    }
    EXPECT_EQ(view["candidates"], json(candidates));
  }
}

// A real section with a picture, when the samples are there.
TEST(PreviewContract, ARealSampleShowsItsPicture) {
  if (kNode.empty()) GTEST_SKIP() << "node is not installed";
  const fs::path sample = kSamples / "apache__tika/testOneNoteEmbeddedImage.one";
  if (!fs::is_regular_file(sample)) GTEST_SKIP() << "no sample at " << sample;
  Sandbox box;
  const json response = preview_response(box, sample);
  const json views = page_view_of(box, json::array({response}));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["ok"], true) << response;
  const std::string picture =
      response["exportDir"].get<std::string>() + "/attachments/attachment-001-preview.png";
  EXPECT_EQ(views[0]["candidates"], json::array({picture}));
  EXPECT_TRUE(fs::is_regular_file(picture));
}

}  // namespace
}  // namespace vellorin::cli_testing

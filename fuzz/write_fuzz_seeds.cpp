// Writes seed inputs for a fuzz target from the fixture builder, so the
// fuzzers start from well-formed sections and property sets.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/property_set_builder.h"
#include "fixtures/sample_sections.h"

namespace fx = vellorin::fixtures;

namespace {

// A short byte string that the package seed stores as its first attachment; the second attachment
// is the three bytes 1, 2, 3.
fx::ByteVec png_bytes() {
  return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
}

// Two pages, the second with accented Latin, CJK and emoji text, so the seeds carry multibyte
// UTF-8.
std::vector<fx::PageSpec> pages() {
  return {{"Groceries", {"milk", "bread and butter"}}, {"Trip", {"Zürich — 的是😊"}}};
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for wrong usage, 1 when a seed cannot be written, 0 otherwise.
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_fuzz_seeds <target> <folder>\n");
    return 2;
  }
  const std::string target = argv[1];
  const std::filesystem::path folder = argv[2];
  std::vector<std::pair<std::string, fx::ByteVec>> seeds;
  // A revision store with pages, an empty table-of-contents store, and a package with two
  // attachments.
  if (target == "open_onenote_file_fuzz") {
    seeds.emplace_back("store.one", fx::revision_store_with_pages(pages()));
    seeds.emplace_back("toc.onetoc2",
                       fx::revision_store_with_pages({}, fx::FileKind::kTableOfContents));
    seeds.emplace_back("package.one", fx::package_with_pages(pages(), {png_bytes(), {1, 2, 3}}));
  } else if (target == "parse_object_prop_set_fuzz") {
    seeds.emplace_back("text", fx::text_prop_set("Hello\nWorld", "Title"));
    fx::ObjectPropSet nested;
    nested.oids = {1, 2};
    nested.osids = std::vector<std::uint32_t>{3};
    nested.context_ids = std::vector<std::uint32_t>{4};
    // Chains an array of two property sets (rich text and an empty one), extended-ASCII text and a
    // cached title onto the body, beside the id lists set above.
    nested.body.array(0x1C00, {fx::PropertySet().rich_text("inner"), fx::PropertySet()})
        .extended_ascii(std::string_view("Caf\xE9"))
        .cached_title_from_page("Page");
    seeds.emplace_back("nested", nested.build());
  } else {
    // An unknown target writes nothing and still succeeds.
    return 0;  // no generated seeds for this target
  }
  for (const auto& [name, bytes] : seeds) {
    // Stops at the first failed write; seeds written before it stay on disk.
    if (!fx::write_file(folder / name, bytes)) return 1;
  }
  return 0;
}

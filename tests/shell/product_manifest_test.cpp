/*
 * Checks the product manifest compiled into the program and the narrow parser that reads only its
 * argument templates. The compiled text must equal product.json in the source tree byte for byte,
 * keep every top-level and nested key in a fixed order with fixed values, and match the required
 * and properties lists of product.schema.json. args_for_phase picks the preview or export template
 * by exact phase name. parse_manifest_args is run against well-formed and malformed documents, and
 * its error text must name both the fault and its line and column.
 */
#include "shell/product_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "shell/manifest_args.h"

namespace vellorin::shell {
namespace {

using Texts = std::vector<std::string>;

// VELLORIN_SOURCE_DIR is given by the build, so these files are read from the source tree wherever
// the test binary runs.
const std::filesystem::path kSourceFolder =
    // Not __FILE__: ccache may compile with paths relative to the build folder.
    std::filesystem::path(VELLORIN_SOURCE_DIR) / "desktop" / "src" / "shell";

// Binary mode keeps line endings exactly as stored; a file that cannot be opened gives an empty
// string, which the first test rejects.
std::string read_source(const char* name) {
  std::ifstream in(kSourceFolder / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Expected templates; braced names such as {input} are compared as literal text here.
const Texts kPreview = {"--vellor-run", "--preview-only", "--file",       "{input}",
                        "--report",     "{report}",       "--export-dir", "{exportDir}"};
// The export template also passes --text, with a path built on {exportDir}.
const Texts kExport = {"--vellor-run", "--file",   "{input}",
                       "--report",     "{report}", "--export-dir",
                       "{exportDir}",  "--text",   "{exportDir}/recovered-notes.txt"};

TEST(ProductManifest, CompiledInDocumentIsTheSourceFile) {
  const std::string source = read_source("product.json");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(product_manifest_text(), source);
}

TEST(ProductManifest, HoldsEveryKeyInOrderWithItsValue) {
  // ordered_json keeps keys in document order, so items() yields them as written.
  const auto doc = nlohmann::ordered_json::parse(product_manifest_text());
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (Texts{"$schema", "productName", "tagline", "identifier", "version", "sidecarName",
                   "argsTemplates", "reportKind", "inputMode", "acceptedExtensions", "inputLabel",
                   "inputHint", "limitations", "visualProof", "formatNotice", "brand", "dev"}));

  // Each entry pairs a JSON pointer into the document with its expected value; of dev, only
  // sourceRepo's value is pinned here.
  const std::pair<const char*, nlohmann::ordered_json> values[] = {
      {"/$schema", "./product.schema.json"},
      {"/productName", "Vellorin"},
      {"/tagline",
       "See what's still inside your old OneNote section — free. Your original is never "
       "touched."},
      {"/identifier", "com.brantwick.vellorin"},
      {"/version", "0.2.11"},
      {"/sidecarName", "vellor-cli"},
      {"/argsTemplates", {{"preview", kPreview}, {"export", kExport}}},
      {"/reportKind", "onenote"},
      {"/inputMode", "file"},
      {"/acceptedExtensions", {"one", "onetoc2"}},
      {"/inputLabel", "Choose your OneNote section file"},
      {"/inputHint",
       "Pick a .one section file. It is opened read-only — nothing in it is ever changed."},
      {"/limitations",
       {"Password-protected content is flagged and left alone — nothing is ever decrypted."}},
      {"/visualProof",
       {{"kind", "images"},
        {"sourceExtensions", {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff"}},
        {"maxShown", 8},
        {"thumbMaxEdge", 240},
        {"title", "Your pictures — here they are"},
        {"intro",
         "These came out of your notes just now. They are your own images, exactly as they were "
         "saved inside the section — nothing here has been redrawn, filled in or invented."},
        {"altTemplate", "Picture {i} of {total} recovered from your notes"}}},
      {"/formatNotice",
       "Independent software — not affiliated with, endorsed by, or connected to Microsoft "
       "Corporation. “Microsoft OneNote” is a trademark of its respective owner, used here only "
       "to describe the file format this tool reads."},
      {"/brand", {{"vendor", "Brantwick"}, {"endorsement", "by Brantwick"}, {"tint", "#7a3f9d"}}},
      {"/dev/sourceRepo", ".."},
  };
  for (const auto& [pointer, value] : values) {
    // dump() compares key order too.
    EXPECT_EQ(doc.at(nlohmann::ordered_json::json_pointer(pointer)).dump(), value.dump())
        << pointer;
  }
  std::vector<std::string> dev_keys;
  for (const auto& item : doc.at("dev").items()) dev_keys.push_back(item.key());
  // dev must hold exactly these three keys, in this order.
  EXPECT_EQ(dev_keys, (Texts{"sourceRepo", "cliPath", "samplePath"}));
  // Must match the identifier value pinned above.
  EXPECT_EQ(product_identifier(), "com.brantwick.vellorin");
}

TEST(ProductManifest, SchemaDescribesEveryKeyOfTheDocument) {
  const auto schema = nlohmann::ordered_json::parse(read_source("product.schema.json"));
  const auto doc = nlohmann::ordered_json::parse(product_manifest_text());
  Texts document_keys;
  Texts property_keys;
  for (const auto& item : doc.items()) document_keys.push_back(item.key());
  for (const auto& item : schema.at("properties").items()) property_keys.push_back(item.key());
  // required must list every top-level key in document order, and properties must hold the same
  // keys in the same order.
  EXPECT_EQ(schema.at("required").get<Texts>(), document_keys);
  EXPECT_EQ(property_keys, document_keys);
  // For each nested object, the schema's required list must match its keys in order.
  for (const char* nested : {"argsTemplates", "visualProof", "brand", "dev"}) {
    Texts keys;
    for (const auto& item : doc.at(nested).items()) keys.push_back(item.key());
    EXPECT_EQ(schema.at("properties").at(nested).at("required").get<Texts>(), keys) << nested;
  }
}

TEST(ArgsForPhase, PicksTheTemplateOfThePhase) {
  auto preview = args_for_phase("preview");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(*preview, kPreview);
  auto exported = args_for_phase("export");
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, kExport);
}

TEST(ArgsForPhase, UnknownPhasesAreRefused) {
  // Matching is exact: a different case, a trailing space, a plural or an empty name is refused,
  // with the name echoed in the error.
  for (const char* phase : {"Export", "preview ", "", "PREVIEW", "exports", "Preview"}) {
    auto args = args_for_phase(phase);
    ASSERT_FALSE(args) << phase;
    EXPECT_EQ(args.error(), std::string("internal: unknown run phase ") + phase);
  }
}

TEST(ArgsForPhase, MalformedManifestFailsForEveryPhase) {
  for (const char* phase : {"preview", "export", "bogus"}) {
    // This form parses the given text instead of the compiled manifest; a bogus phase gets the
    // same manifest error as the known ones, so the manifest is checked before the phase is looked
    // up.
    auto args = args_for_phase(R"({"productName":"Vellorin"})", phase);
    ASSERT_FALSE(args) << phase;
    // Column 26 is the closing brace: the opening brace is 1, the quoted key ends at 14, the colon
    // is 15 and the quoted value ends at 25.
    EXPECT_EQ(args.error(),
              "internal: product manifest is malformed: missing field `argsTemplates` at line 1 "
              "column 26");
  }
}

TEST(ParseManifestArgs, ReadsOnlyTheTemplatesInEitherForm) {
  struct Case {
    std::string json;
    Texts preview;
    Texts export_;
  };
  // Keys other than argsTemplates are skipped whatever their type, string escapes including
  // surrogate pairs are decoded, and argsTemplates may be an object or a two-element array of
  // preview then export. A top-level one-element array stands for the whole struct, and whitespace
  // around any token is allowed.
  const Case cases[] = {
      {R"({"z":{"deep":[1,{"k":null}],"t":true},"argsTemplates":{"x":false,)"
       R"("export":["\u00e9\ud83d\ude00","a\"b\\c\/d\n"],"preview":["p"],"y":[]},"w":-1.5e3})",
       {"p"},
       {"\u00e9\U0001F600", "a\"b\\c/d\n"}},
      {R"([[["a"],["b","c"]]])", {"a"}, {"b", "c"}},
      {R"([{"preview":[],"export":["e"]}])", {}, {"e"}},
      {R"({"argsTemplates":[["a"],[]]})", {"a"}, {}},
      {" \t\r\n{ \"argsTemplates\" : { \"preview\" : [ ] , \"export\" : [ \"x\" ] } } \n\t\r ",
       {},
       {"x"}},
  };
  for (const auto& c : cases) {
    // Only the two template lists are compared; nothing else in the input is kept.
    auto args = parse_manifest_args(c.json);
    ASSERT_TRUE(args) << c.json << ": " << args.error();
    EXPECT_EQ(args->args_templates.preview, c.preview) << c.json;
    EXPECT_EQ(args->args_templates.export_, c.export_) << c.json;
  }
}

TEST(ParseManifestArgs, ErrorsNameWhatAndWhere) {
  // {"x": takes 5 columns, so the 126 brackets close at column 257 and the final brace is column
  // 258, where the missing field is reported.
  const std::string deep_ok = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  // The 127th opening bracket lies at column 5 + 127 = 132, where the recursion limit is hit.
  const std::string too_deep = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  struct Case {
    std::string json;
    std::string error;
  };
  // Columns count from 1 and point at the byte where the fault is found, while empty input reports
  // column 0. For a duplicate key, column 40 is the closing quote of the second occurrence. An
  // empty array is read as a struct with too few elements, not as a missing field.
  const Case cases[] = {
      // the view's own errors
      {"{}", "missing field `argsTemplates` at line 1 column 2"},
      {"{\n  \"version\": \"0.2.11\"\n}", "missing field `argsTemplates` at line 3 column 1"},
      {"42", "invalid type: integer `42`, expected struct ManifestArgs at line 1 column 1"},
      {" -1.5",
       "invalid type: floating point `-1.5`, expected struct ManifestArgs at line 1 "
       "column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct ManifestArgs at line 1 column 1"},
      {"null", "invalid type: null, expected struct ManifestArgs at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected struct ManifestArgs at line 1 column 1"},
      {"[]", "invalid length 0, expected struct ManifestArgs with 1 element at line 1 column 2"},
      {R"([{"preview":[],"export":[]},1])", "trailing characters at line 1 column 29"},
      {R"([{"preview":[],"export":[]},])", "trailing comma at line 1 column 29"},
      {R"({"argsTemplates":[[],[]],"argsTemplates":1})",
       "duplicate field `argsTemplates` at line 1 column 40"},
      {R"({"argsTemplates":{"preview":[],"preview":[]}})",
       "duplicate field `preview` at line 1 column 40"},
      {R"({"argsTemplates":{"preview":[]}})", "missing field `export` at line 1 column 31"},
      {R"({"argsTemplates":{"export":[]}})", "missing field `preview` at line 1 column 30"},
      {R"({"argsTemplates":{}})", "missing field `preview` at line 1 column 19"},
      {R"({"argsTemplates":[]})",
       "invalid length 0, expected struct ArgsTemplates with 2 elements at line 1 column 19"},
      {R"({"argsTemplates":[["a"]]})",
       "invalid length 1, expected struct ArgsTemplates with 2 elements at line 1 column 24"},
      {R"({"argsTemplates":[[],[],[]]})", "trailing characters at line 1 column 25"},
      {R"({"argsTemplates":"x"})",
       "invalid type: string \"x\", expected struct ArgsTemplates at line 1 column 18"},
      {R"({"argsTemplates":{"preview":"--a","export":[]}})",
       "invalid type: string \"--a\", expected a sequence at line 1 column 29"},
      {R"({"argsTemplates":{"preview":["a",1],"export":[]}})",
       "invalid type: integer `1`, expected a string at line 1 column 34"},
      {R"({"argsTemplates":{"preview":[null],"export":[]}})",
       "invalid type: null, expected a string at line 1 column 30"},
      {R"({"argsTemplates":[[],[]]} {})", "trailing characters at line 1 column 27"},
      {R"({"argsTemplates":[[],[]]}x)", "trailing characters at line 1 column 26"},
      {deep_ok, "missing field `argsTemplates` at line 1 column 258"},
      {too_deep, "recursion limit exceeded at line 1 column 132"},
      // syntax errors
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"argsTemplates":[[],[]],})", "trailing comma at line 1 column 26"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":[1,2})", "expected `,` or `]` at line 1 column 10"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":[1,2)", "EOF while parsing a list at line 1 column 9"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"a":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"a":"\udc00"})", "invalid unicode code point at line 1 column 12"},
      {"{\"a\":\"x\ty\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 8"},
      {"{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
      {R"({"a":"abc)", "EOF while parsing a string at line 1 column 9"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":01})", "expected `,` or `}` at line 1 column 7"},
      {R"({"a":1.})", "invalid number at line 1 column 8"},
      {R"({"a":-})", "invalid number at line 1 column 7"},
      {R"({"a":@})", "expected value at line 1 column 6"},
      // the parser underneath skips a byte-order mark; the view does not
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto args = parse_manifest_args(c.json);
    ASSERT_FALSE(args) << c.json;
    // Every case must fail, and the whole error text, position included, must match exactly.
    EXPECT_EQ(args.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace vellorin::shell

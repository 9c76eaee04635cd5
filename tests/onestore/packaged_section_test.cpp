/*
 * Tests open_onenote_file and open_onenote_package on packages built with PackageBuilder. The
 * cases cover the header checks and the size below which a file goes to the revision-store reader,
 * the pairing of object declarations with object data by position inside each data element, and
 * the stream object header forms. They also cover the conditions that end the scan while keeping
 * what was already found, how BLOBs split into recognised attachments and a catalogue of
 * unrecognised ones, and the compact unsigned 64-bit integer reader.
 */
#include "onestore/packaged_section.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/package_builder.h"
#include "fixtures/property_set_builder.h"
#include "fixtures/sample_sections.h"
#include "reader_test_support.h"

namespace vellorin::onestore {
namespace {

using fixtures::ByteVec;
using fixtures::ExtendedGuid;
using fixtures::FileKind;
using fixtures::PackageBuilder;
using fixtures::text_prop_set;
namespace stream_type = fixtures::stream_type;

// Each parse below goes through this helper, with open_onenote_file as the reader.
ParsedSection read(const ByteVec& built) { return read_exactly(built, open_onenote_file); }

// A data element declaring partition-1 objects for these texts and holding
// their data.
void text_element(PackageBuilder& p, const std::vector<std::string>& words) {
  // One partition-1 declaration per word is written before any data, and the data follows in the
  // same order, so the i-th data entry answers the i-th declaration.
  p.begin_data_element().begin_declarations();
  for (std::size_t i = 0; i < words.size(); ++i) p.declare_object(1);
  p.end_declarations().begin_object_data();
  for (const std::string& w : words) p.object_data(text_prop_set(w));
  p.end_object_data().end_data_element();
}

// A package whose body is written by `body` between the packaging start and
// end.
ByteVec package(const std::function<void(PackageBuilder&)>& body,
                FileKind kind = FileKind::kSection) {
  // Defaults to a section file; pass kTableOfContents for the other kind.
  PackageBuilder p(kind);
  p.begin_package();
  body(p);
  p.end_package();
  return p.build();
}

// The eight PNG signature bytes and two more, so the sniffer reports it as PNG.
const ByteVec kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x01};

// --- header checks and dispatch --------------------------------------------

TEST(PackageHeader, ChecksInOrderWithExactTexts) {
  const std::string too_small = "file is too small to hold a OneNote packaging header";
  const std::string bad_format =
      "not a OneNote packaging file — the format GUID does not match [MS-ONESTORE] §2.8";
  const std::string bad_type = "unrecognised OneNote file-type GUID in the packaging header";
  const std::string revision_store_too_small =
      "file is too small to be a OneNote revision store (need a 1024-byte header)";
  struct Case {
    const char* name;
    std::size_t size;
    std::optional<fixtures::Guid> type;
    std::string error;  // empty: success
  };
  // Sizes under 64 go to the revision-store reader and fail with its 1024-byte message. From 64 to
  // 67 bytes the file fails as too small even with a bad type, so size is checked before the type
  // GUID, and 68 bytes hold a full header. The revision-store format GUID placed as the type is
  // still an unknown type.
  const Case cases[] = {
      {"63 bytes go to the revision-store reader", 63, {}, revision_store_too_small},
      {"64 bytes", 64, {}, too_small},
      {"67 bytes", 67, {}, too_small},
      {"67 bytes with a bad type", 67, fixtures::numbered_guid(3), too_small},
      {"68 bytes", 68, {}, ""},
      {"unknown type", 68, fixtures::numbered_guid(3), bad_type},
      {"revision-store format GUID as type", 68, fixtures::revision_store_format_guid(), bad_type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder p;
    if (c.type) p.set_file_type_guid(*c.type);
    ByteVec bytes = p.build();
    bytes.resize(c.size);
    auto result = open_onenote_file(bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->is_package);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Called directly, the package reader checks the format GUID itself, and a 67-byte input fails
  // on size before that check.
  PackageBuilder other;
  other.set_format_guid(fixtures::revision_store_format_guid());
  auto direct = open_onenote_package(other.build());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), bad_format);
  EXPECT_EQ(open_onenote_package(ByteVec(67)).error(), too_small);
}

TEST(PackageHeader, EmptyPackagesAndTheFileKind) {
  for (FileKind kind : {FileKind::kSection, FileKind::kTableOfContents}) {
    PackageBuilder bare(kind);
    // A builder with no begin_package still opens as a package of the right kind, holding no
    // objects.
    const ParsedSection s = read(bare.build());
    EXPECT_TRUE(s.is_package);
    EXPECT_EQ(s.is_table_of_contents, kind == FileKind::kTableOfContents);
    EXPECT_TRUE(s.text_objects.empty());
    EXPECT_EQ(s.objects_seen, 0u);

    const ParsedSection full =
        read(package([](PackageBuilder& p) { text_element(p, {"a"}); }, kind));
    EXPECT_EQ(full.is_table_of_contents, kind == FileKind::kTableOfContents);
    EXPECT_FALSE(full.has_password_protected_content);
    EXPECT_THAT(texts(full), testing::ElementsAre("a"));
  }
}

TEST(PackageHeader, FirstStartObjectMustBeThePackagingStart) {
  PackageBuilder p;
  const std::uint8_t reserved[] = {0};
  // The stream starts with a data element package instead of the packaging start, so nothing after
  // it is read.
  p.begin(stream_type::kDataElementPackage, reserved);
  text_element(p, {"never read"});
  p.end16(stream_type::kDataElementPackage);
  const ParsedSection s = read(p.build());
  EXPECT_TRUE(s.text_objects.empty());
  EXPECT_EQ(s.objects_seen, 0u);
}

// --- matching declarations with data ----------------------------------------

TEST(PackageMatching, DeclarationsAndDataByPosition) {
  struct Case {
    const char* name;
    std::function<void(PackageBuilder&)> body;
    std::vector<std::string> expected;
    std::uint64_t objects_seen;
  };
  // Declarations and data are paired by position within one data element. objects_seen counts
  // partition-1 declarations whether or not data answers them, which is why the case with an
  // unanswered declaration in the first element still reports 2.
  const Case cases[] = {
      {"partition 1 yields text",
       [](PackageBuilder& p) {
         text_element(p, {"one", "two"});
       },
       {"one", "two"},
       2},
      {"other partitions and BLOB declarations yield nothing",
       [](PackageBuilder& p) {
         // Positions 0 to 3 hold partition 0, partition 2, a BLOB and partition 1, so only the
         // fourth data entry becomes text.
         p.begin_data_element().declare_object(0).declare_object(2).declare_blob().declare_object(
             1);
         p.object_data(text_prop_set("p0"))
             .object_data(text_prop_set("p2"))
             .object_data(text_prop_set("blob"))
             .object_data(text_prop_set("p1"));
         p.end_data_element();
       },
       {"p1"},
       1},
      {"data before any declaration is passed over",
       [](PackageBuilder& p) {
         // The early entry still takes a position, so the later text falls on a position with no
         // declaration and neither is recorded.
         p.begin_data_element().object_data(text_prop_set("early")).declare_object(1);
         p.object_data(text_prop_set("matched with nothing")).end_data_element();
       },
       {},
       1},
      {"more data than declarations",
       [](PackageBuilder& p) {
         // The extra entry has no declaration to pair with and is ignored.
         p.begin_data_element().declare_object(1);
         p.object_data(text_prop_set("first")).object_data(text_prop_set("extra"));
         p.end_data_element();
       },
       {"first"},
       1},
      {"0x17 takes the next declaration",
       [](PackageBuilder& p) {
         // The excluded entry answers the partition-2 declaration, keeping C paired with the third
         // declaration.
         p.begin_data_element().declare_object(1).declare_object(2).declare_object(1);
         p.object_data(text_prop_set("A"))
             .object_data_excluded()
             .object_data(text_prop_set("C"))
             .end_data_element();
       },
       {"A", "C"},
       2},
      {"a second data element matches afresh",
       [](PackageBuilder& p) {
         p.begin_data_element().declare_object(2).declare_object(1).end_data_element();
         text_element(p, {"fresh"});
       },
       {"fresh"},
       2},
      {"declaration whose extended GUID begins with 0x81",
       [](PackageBuilder& p) {
         p.begin_data_element();
         fixtures::ByteWriter d;
         // 0x81 does not start a valid extended GUID, so the declaration is dropped and not
         // counted.
         d.u8(0x81).zeros(16);
         fixtures::append_compact_u64(d, 1);
         p.object(stream_type::kObjectGroupObjectDeclare, d.bytes());
         p.object_data(text_prop_set("lost")).end_data_element();
       },
       {},
       0},
      {"declaration without room for the partition id",
       [](PackageBuilder& p) {
         p.begin_data_element();
         p.object(stream_type::kObjectGroupObjectDeclare,
                  fixtures::extended_guid({fixtures::numbered_guid(1), 1}));
         // The first declaration has an extended GUID but no partition id, and the second is
         // empty; neither counts.
         p.object(stream_type::kObjectGroupObjectDeclare, ByteVec{});
         p.object_data(text_prop_set("lost")).object_data(text_prop_set("lost too"));
         p.end_data_element();
       },
       {},
       0},
      {"partition id cut short",
       [](PackageBuilder& p) {
         p.begin_data_element();
         ByteVec d = fixtures::extended_guid({});
         d.push_back(0x02);  // a two-byte compact integer with one byte
         p.object(stream_type::kObjectGroupObjectDeclare, d);
         p.object_data(text_prop_set("lost")).end_data_element();
       },
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSection s = read(package(c.body));
    EXPECT_EQ(texts(s), c.expected);
    EXPECT_EQ(s.objects_seen, c.objects_seen);
    // None of the text objects read from these packages is read-only.
    for (const TextObject t : s.text_objects) EXPECT_FALSE(t.read_only);
  }
}

// A BLOB reference (0x1C) is the data entry that answers a BLOB declaration
// (0x05): it must take its place, or the object data after it is matched
// with the wrong declaration.
TEST(PackageMatching, BlobReferenceTakesTheBlobDeclarationsPlace) {
  const ParsedSection s = read(package([](PackageBuilder& p) {
    p.begin_data_element().begin_declarations();
    p.declare_blob().declare_object(1);
    p.end_declarations().begin_object_data();
    p.blob_reference().object_data(text_prop_set("after the BLOB reference"));
    p.end_object_data().end_data_element();
  }));
  EXPECT_THAT(texts(s), testing::ElementsAre("after the BLOB reference"));
  // Only the partition-1 declaration counts toward objects_seen.
  EXPECT_EQ(s.objects_seen, 1u);
}

TEST(PackageMatching, ExtendedGuidFormsAndArraysInObjectData) {
  // Size 1 goes with the null GUID and 0; sizes 17, 18, 19 and 21 go with n = 2^k − 1 for k = 5,
  // 10, 17 and 32.
  for (unsigned size : {1u, 17u, 18u, 19u, 21u}) {
    const ExtendedGuid id{size == 1 ? fixtures::Guid{} : fixtures::numbered_guid(size),
                          size == 1    ? 0u
                          : size == 17 ? 31u
                          : size == 18 ? 1023u
                          : size == 19 ? 131071u
                                       : 0xFFFFFFFFu};
    const ParsedSection s = read(package([&](PackageBuilder& p) {
      p.begin_data_element().declare_object(1, id, size);
      // The object data also carries an extended GUID array with a null entry and an array of
      // extended GUID pairs, which must be read past to reach the property set.
      p.object_data(text_prop_set("text " + std::to_string(size)), {id, {}, id},
                    {{id, ExtendedGuid{}}, {ExtendedGuid{}, id}}, 9);
      p.end_data_element();
    }));
    EXPECT_THAT(texts(s), testing::ElementsAre("text " + std::to_string(size))) << size;
  }
}

TEST(PackageMatching, ObjectDataThatDoesNotFitIsPassedOver) {
  struct Case {
    const char* name;
    std::function<ByteVec()> data;
  };
  const ByteVec props = text_prop_set("lost");
  // Each case breaks one step of the layout: a compact GUID count and GUIDs, a compact cell count
  // and cells, then a compact size and that many property-set bytes.
  const Case cases[] = {
      {"empty", [] { return ByteVec{}; }},
      {"GUID count above the data length", [] { return fixtures::compact_u64(100); }},
      {"invalid extended GUID",
       [] {
         ByteVec d = fixtures::compact_u64(1);
         d.push_back(0x81);
         return d;
       }},
      {"cell count above the data length",
       [] {
         fixtures::ByteWriter w;
         fixtures::append_compact_u64(w, 0);
         fixtures::append_compact_u64(w, 50);
         return w.take();
       }},
      {"size past the data",
       [&] {
         fixtures::ByteWriter w;
         fixtures::append_compact_u64(w, 0);
         fixtures::append_compact_u64(w, 0);
         fixtures::append_compact_u64(w, props.size() + 1);
         w.bytes(props);
         return w.take();
       }},
      {"size missing",
       [] {
         fixtures::ByteWriter w;
         fixtures::append_compact_u64(w, 0);
         fixtures::append_compact_u64(w, 0);
         return w.take();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSection s = read(package([&](PackageBuilder& p) {
      // The malformed entry takes the first declaration's position, so the good entry after it
      // still reaches the second.
      p.begin_data_element().declare_object(1).declare_object(1);
      p.object(stream_type::kObjectGroupObjectData, c.data());
      p.object_data(text_prop_set("next one")).end_data_element();
    }));
    EXPECT_THAT(texts(s), testing::ElementsAre("next one"));
  }
}

TEST(PackageMatching, RecordingRuleAndTitles) {
  const ParsedSection s = read(package([](PackageBuilder& p) {
    p.begin_data_element();
    for (int i = 0; i < 4; ++i) p.declare_object(1);
    // The second argument is the title. An object is recorded when its text or its title has more
    // than whitespace, and a blank title, here spaces and U+3000, becomes nullopt. objects_seen
    // still counts all four declarations.
    p.object_data(text_prop_set("", "Title"))
        .object_data(text_prop_set("body", " \u3000"))
        .object_data(text_prop_set("  "))
        .object_data(text_prop_set("", " "));
    p.end_data_element();
  }));
  ASSERT_EQ(s.text_objects.size(), 2u);
  EXPECT_EQ(s.text_objects[0].title, "Title");
  EXPECT_EQ(s.text_objects[0].text, "");
  EXPECT_EQ(s.text_objects[1].title, std::nullopt);
  EXPECT_EQ(s.text_objects[1].text, "body");
  EXPECT_EQ(s.objects_seen, 4u);
}

// --- stream object headers and the scan --------------------------------------

TEST(PackageScan, HeaderFormsCarryTheSameObject) {
  const ByteVec props = text_prop_set("same");
  fixtures::ByteWriter data;
  fixtures::append_compact_u64(data, 0);
  fixtures::append_compact_u64(data, 0);
  fixtures::append_compact_u64(data, props.size());
  data.bytes(props);
  const ByteVec d = data.take();
  // The 16-bit case needs the data length to be at most 127.
  ASSERT_LE(d.size(), 127u);
  struct Case {
    const char* name;
    std::function<void(PackageBuilder&)> start;
  };
  // The same bytes are wrapped in a 16-bit header, a 32-bit header and 32-bit headers with a
  // separate large length of 1, 4 or 9 bytes; each must yield the same text.
  const Case cases[] = {
      {"16-bit", [&](PackageBuilder& p) { p.start16(0x16, false, d.size()); }},
      {"32-bit", [&](PackageBuilder& p) { p.start32(0x16, false, d.size()); }},
      {"32-bit large, 1 byte", [&](PackageBuilder& p) { p.start32(0x16, false, d.size(), true); }},
      {"32-bit large, 4 bytes",
       [&](PackageBuilder& p) { p.start32(0x16, false, d.size(), true, 4); }},
      {"32-bit large, 9 bytes",
       [&](PackageBuilder& p) { p.start32(0x16, false, d.size(), true, 9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSection s = read(package([&](PackageBuilder& p) {
      // The data element is opened with a 32-bit compound start and closed with a 16-bit end.
      p.start32(stream_type::kDataElement, true, 0).declare_object(1);
      c.start(p);
      p.raw(d).end16(stream_type::kDataElement);
    }));
    EXPECT_THAT(texts(s), testing::ElementsAre("same"));
  }
}

TEST(PackageScan, AttachmentsViewAnInputThatIsKeptAliveAndCopyOneThatIsNot) {
  auto file = std::make_shared<ByteVec>(
      package([&](PackageBuilder& p) { p.begin_data_element(2).blob(kPng).end_data_element(); }));
  // The first parse is given the owning shared_ptr, so its attachment may point into the input;
  // the second gets only the view and must copy.
  const ByteView bytes(*file);
  std::weak_ptr<ByteVec> watch = file;
  Result<ParsedSection> viewed = open_onenote_file(bytes, file);
  const Result<ParsedSection> copied = open_onenote_file(bytes);
  ASSERT_TRUE(viewed && copied);
  ASSERT_EQ(viewed->attachments.size(), 1u);
  ASSERT_EQ(copied->attachments.size(), 1u);
  const auto inside = [&](const std::uint8_t* p) {
    return p >= bytes.data() && p < bytes.data() + bytes.size();
  };
  EXPECT_TRUE(inside(viewed->attachments[0].data.data()));
  EXPECT_FALSE(inside(copied->attachments[0].data.data()));
  EXPECT_EQ(viewed->attachments[0].data, kPng);
  EXPECT_EQ(copied->attachments[0].data, kPng);

  // The attachment keeps the input alive on its own, and lets it go with it.
  file.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(viewed->attachments[0].data, kPng);
  // Clearing the attachments drops the last owner.
  viewed->attachments.clear();
  EXPECT_TRUE(watch.expired());
}

TEST(PackageScan, LargeLengthCoversItsData) {
  ByteVec big = kPng;
  // 40000 is past the 32-bit header's own length field, so the large length form is used; the text
  // after it shows the scan resumes right after the data.
  big.resize(40000, 0x5A);
  const ParsedSection s = read(package([&](PackageBuilder& p) {
    p.begin_data_element(2);
    fixtures::ByteWriter d;
    fixtures::append_compact_u64(d, big.size());
    d.bytes(big);
    p.start32(stream_type::kObjectDataBlob, false, d.size(), true);
    p.raw(d.bytes()).end_data_element();
    text_element(p, {"after the large object"});
  }));
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].data, big);
  EXPECT_THAT(texts(s), testing::ElementsAre("after the large object"));
}

TEST(PackageScan, MalformedStreamEndsTheScanAndKeepsWhatWasFound) {
  struct Case {
    const char* name;
    std::function<void(PackageBuilder&)> tail;  // written after a text element
  };
  // Each tail breaks the stream after a complete text element, and the text already found must
  // survive.
  const Case cases[] = {
      {"object running past the end", [](PackageBuilder& p) { p.start16(0x20, false, 100); }},
      {"16-bit start cut short", [](PackageBuilder& p) { p.raw(ByteVec{0x00}); }},
      {"32-bit start cut short",
       [](PackageBuilder& p) {
         p.raw(ByteVec{0x02, 0x00, 0x00});
       }},
      {"16-bit end cut short", [](PackageBuilder& p) { p.raw(ByteVec{0x03}); }},
      {"large length unreadable",
       [](PackageBuilder& p) {
         fixtures::ByteWriter w;
         // The low bits 0x2 mark a 32-bit start, the type 0x20 sits from bit 3 and the length from
         // bit 17.
         w.u32(0x2 | 0x20 << 3 | 32767u << 17);  // Length 32767: a large length follows
         w.u8(0x80).u8(1).u8(2);                 // its 9-byte form, cut short
         p.raw(w.bytes());
       }},
      {"large length past the end",
       [](PackageBuilder& p) { p.start32(0x20, false, 1ull << 62, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder p;
    p.begin_package();
    text_element(p, {"kept"});
    c.tail(p);
    const ParsedSection s = read(p.build());
    EXPECT_THAT(texts(s), testing::ElementsAre("kept"));
  }
}

TEST(PackageScan, ClosingTheOutermostObjectEndsTheScan) {
  PackageBuilder p;
  p.begin_package();
  text_element(p, {"inside"});
  p.end_package();
  // Text written after the outermost end is never reached.
  text_element(p, {"after the end"});
  EXPECT_THAT(texts(read(p.build())), testing::ElementsAre("inside"));
}

TEST(PackageScan, OpenCompoundLimit) {
  // The packaging start and the data element package are open (2); fillers
  // bring the count up, then a data element (one more) holds text.
  for (int fillers : {253, 254}) {
    PackageBuilder p;
    p.begin_package();
    text_element(p, {"before"});
    // Each filler opens a compound that is never closed.
    for (int i = 0; i < fillers; ++i) p.begin(0x33);
    p.begin_data_element().declare_object(1).object_data(text_prop_set("deep"));
    const ParsedSection s = read(p.build());
    // 253 + 3 = 256 open compounds is the most allowed; 254 + 3 = 257 loses the deep text while
    // the earlier text stays.
    if (fillers + 3 <= 256) {
      EXPECT_THAT(texts(s), testing::ElementsAre("before", "deep"));
    } else {
      EXPECT_THAT(texts(s), testing::ElementsAre("before"));  // the 257th opened
    }
  }
}

// --- BLOBs ------------------------------------------------------------------

TEST(PackageBlobs, AttachmentsAndCatalogueAreNumberedApart) {
  const ByteVec jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0x00};
  const ByteVec unknown1 = {'n', 'o', 'p', 'e'};
  const ByteVec unknown2 = {};
  // Attachments and catalogue entries count from 1 on their own: PNG and JPEG become attachments 1
  // and 2, and the 4-byte unknown and the empty BLOB catalogue entries 1 and 2.
  const ParsedSection s = read(fixtures::package_with_pages({}, {kPng, unknown1, unknown2, jpeg}));
  ASSERT_EQ(s.attachments.size(), 2u);
  EXPECT_EQ(s.attachments[0].index, 1u);
  EXPECT_EQ(s.attachments[0].kind, "PNG");
  EXPECT_EQ(s.attachments[0].extension, "png");
  EXPECT_EQ(s.attachments[0].data, kPng);
  EXPECT_EQ(s.attachments[1].index, 2u);
  EXPECT_EQ(s.attachments[1].kind, "JPEG");
  EXPECT_EQ(s.attachments[1].extension, "jpg");
  ASSERT_EQ(s.catalogue.size(), 2u);
  EXPECT_EQ(s.catalogue[0].index, 1u);
  EXPECT_EQ(s.catalogue[0].size, 4u);
  EXPECT_EQ(s.catalogue[1].index, 2u);
  EXPECT_EQ(s.catalogue[1].size, 0u);
  EXPECT_EQ(s.catalogue[0].reason,
            "embedded object present but its format was not recognised by file signature — "
            "reported, not extracted (never guessed)");
  // With no pages given, no objects are seen.
  EXPECT_EQ(s.objects_seen, 0u);
}

TEST(PackageBlobs, BlobsThatDoNotFitArePassedOver) {
  const ParsedSection s = read(package([](PackageBuilder& p) {
    p.begin_data_element(2);
    p.object(stream_type::kObjectDataBlob, ByteVec{});                // no size
    // 0x0B has its low bit set, the one-byte form, giving 0x0B >> 1 = 5.
    p.object(stream_type::kObjectDataBlob, ByteVec{0x0B, 'B', 'M'});  // size 5, 2 bytes
    p.object(stream_type::kObjectDataBlob, ByteVec{0x02});            // size cut short
    // Only this well-formed BLOB is kept; the malformed ones become neither attachments nor
    // catalogue entries.
    p.blob(ByteVec{'B', 'M'}, 9);                                     // the 9-byte size form
    p.end_data_element();
  }));
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].kind, "BMP");
  EXPECT_TRUE(s.catalogue.empty());
}

TEST(PackageBlobs, ListsStopGrowingAtTheirLimits) {
  constexpr std::size_t kLimit = 100'000;  // each list, apart
  PackageBuilder p;
  p.reserve(1'500'000);
  p.begin_package().begin_data_element(2);
  // limit + 1 unknown BLOBs and then limit + 1 BMPs are written; each list keeps the first 100000,
  // numbered up to 100000, and the scan still reaches the text.
  for (std::size_t i = 0; i <= kLimit; ++i) p.blob(ByteVec{'?'});
  for (std::size_t i = 0; i <= kLimit; ++i) p.blob(ByteVec{'B', 'M'});
  p.end_data_element();
  text_element(p, {"scan goes on"});
  p.end_package();
  const ParsedSection s = read(p.build());
  ASSERT_EQ(s.catalogue.size(), kLimit);
  ASSERT_EQ(s.attachments.size(), kLimit);
  EXPECT_EQ(s.catalogue.back().index, kLimit);
  EXPECT_EQ(s.attachments.back().index, kLimit);
  EXPECT_THAT(texts(s), testing::ElementsAre("scan goes on"));
}

// --- compact unsigned 64-bit integers ------------------------------------------

TEST(ReadCompactU64, EveryWidthRoundTripsAndTruncationFails) {
  struct Case {
    std::uint64_t value;
    unsigned width;
  };
  // Width 0 is the single zero byte, so its encoding is one byte long.
  std::vector<Case> cases = {{0, 0}, {0, 1}, {0, 9}, {~0ull, 9}, {1ull << 63, 9}};
  for (unsigned w = 1; w <= 7; ++w) {
    cases.push_back({1, w});
    cases.push_back({(1ull << (7 * w)) - 1, w});  // the largest value of the form
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in width " << c.width);
    ByteVec bytes = fixtures::compact_u64(c.value, c.width);
    EXPECT_EQ(bytes.size(), c.width == 0 ? 1u : c.width);
    bytes.insert(bytes.begin(), 0xAA);  // read from position 1
    bytes.push_back(0xBB);
    auto r = read_compact_u64(bytes, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, c.value);
    // next is the index just past the value, before the trailing 0xBB.
    EXPECT_EQ(r->next, bytes.size() - 1);
    bytes.pop_back();
    bytes.pop_back();  // now one byte short
    EXPECT_FALSE(read_compact_u64(bytes, 1));
  }
  // Known encodings.
  EXPECT_EQ(read_compact_u64(ByteVec{0x00}, 0)->value, 0u);
  // The lowest set bit marks the width and the bits above it are the value: 0x03 >> 1 = 1, 0xFF >>
  // 1 = 127, 0x0202 >> 2 = 128, and the little-endian 0x010004 >> 3 = 0x2000.
  EXPECT_EQ(read_compact_u64(ByteVec{0x03}, 0)->value, 1u);
  EXPECT_EQ(read_compact_u64(ByteVec{0xFF}, 0)->value, 127u);
  EXPECT_EQ(read_compact_u64(ByteVec{0x02, 0x02}, 0)->value, 128u);
  EXPECT_EQ(read_compact_u64(ByteVec{0x04, 0x00, 0x01}, 0)->value, 0x2000u);
  EXPECT_EQ(fixtures::compact_u64(128), (ByteVec{0x02, 0x02}));
  // Position at or past the end.
  EXPECT_FALSE(read_compact_u64(ByteVec{}, 0));
  // Position 1 is already the end of a one-byte buffer, and 5 is beyond it.
  EXPECT_FALSE(read_compact_u64(ByteVec{0x03}, 1));
  EXPECT_FALSE(read_compact_u64(ByteVec{0x03}, 5));
}

}  // namespace
}  // namespace vellorin::onestore

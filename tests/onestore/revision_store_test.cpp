/*
 * Tests open_revision_store on files built with RevisionStoreBuilder, reading each through
 * read_exactly so that a read past the end shows up in the sanitizer build. The cases run from the
 * header checks through node and reference forms and fragment chaining. They then cover the set of
 * fragments read, which stops repeats and cycles, and the bounds on depth, node count and
 * fragments per list. A last group covers the optional callback told which stretches may be let
 * go. Each case compares the recorded texts and their order, objects_seen and the ParsedSection
 * flags.
 */
#include "onestore/revision_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/property_set_builder.h"
#include "fixtures/revision_store_builder.h"
#include "onestore/packaged_section.h"
#include "reader_test_support.h"

namespace vellorin::onestore {
namespace {

using fixtures::ByteVec;
using fixtures::Chunk;
using fixtures::FileKind;
using fixtures::FileNode;
using fixtures::Fragment;
using fixtures::RevisionStoreBuilder;
using fixtures::text_prop_set;
namespace node_id = fixtures::node_id;

// The declaration and child-list node ids that most cases use.
constexpr std::uint32_t kDecl = node_id::kObjectDeclaration2RefCount;
constexpr std::uint32_t kChildRef = node_id::kObjectGroupListReference;

// Reads through an exact-size copy so that any out-of-bounds read is caught.
ParsedSection read(const ByteVec& built) {
  return read_exactly(built, [](ByteView bytes) { return open_revision_store(bytes); });
}

// A declaration node whose property set holds `text`, placed in `file`.
FileNode text_node(RevisionStoreBuilder& file, const std::string& text, std::uint32_t id = kDecl) {
  return fixtures::declaration_node(id, file.place(text_prop_set(text)));
}

// A file whose root list holds these nodes in one fragment.
ByteVec file_with_root(RevisionStoreBuilder& file, std::vector<FileNode> nodes) {
  // An empty second member leaves the fragment with the builder's default end.
  file.set_root(file.add_list({Fragment{std::move(nodes), {}}}));
  return file.build();
}

// --- header checks ----------------------------------------------------------

TEST(RevisionStoreHeader, ChecksInOrderWithExactTexts) {
  // The error texts are compared exactly. The checks run in a fixed order: size first, then the
  // format GUID, then the file-type GUID. 1024 bytes is the smallest file accepted.
  const std::string too_small =
      "file is too small to be a OneNote revision store (need a 1024-byte header)";
  const std::string bad_format =
      "not a OneNote revision store — the file-format GUID does not match [MS-ONESTORE]";
  const std::string bad_type = "unrecognised OneNote file-type GUID in the header";
  // A GUID that is neither the format GUID nor a file type the reader accepts.
  const fixtures::Guid other = fixtures::numbered_guid(7);

  struct Case {
    const char* name;
    std::size_t size;  // the built file is cut or padded to this size
    std::optional<fixtures::Guid> type;
    std::optional<fixtures::Guid> format;
    std::string error;  // empty: the read succeeds
  };
  const Case cases[] = {
      {"empty", 0, {}, {}, too_small},
      {"1023 bytes with valid GUIDs", 1023, {}, {}, too_small},
      {"1023 bytes with bad GUIDs", 1023, other, other, too_small},
      {"1024 bytes", 1024, {}, {}, ""},
      {"wrong format GUID", 1024, {}, other, bad_format},
      {"packaging format GUID", 1024, {}, fixtures::packaging_format_guid(), bad_format},
      {"wrong format before wrong type", 1024, other, other, bad_format},
      {"unknown type GUID", 1024, other, {}, bad_type},
      {"format GUID as type", 1024, fixtures::revision_store_format_guid(), {}, bad_type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RevisionStoreBuilder file;
    if (c.type) file.set_file_type_guid(*c.type);
    if (c.format) file.set_format_guid(*c.format);
    ByteVec bytes = file.build();
    // resize cuts the built file to the case's size, or pads it with zeros.
    bytes.resize(c.size);
    auto result = open_revision_store(bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// An absent root reference gives an empty section, not an error, and is_table_of_contents still
// follows the file kind.
TEST(RevisionStoreHeader, AbsentRootReadsEmptyAndKeepsTheFileKind) {
  struct Case {
    FileKind kind;
    std::uint64_t stp;
    std::uint32_t cb;
  };
  // An stp of all ones marks the root absent whatever the cb, and a cb of zero marks it absent
  // whatever the stp.
  const Case cases[] = {{FileKind::kSection, ~0ull, 64},
                        {FileKind::kSection, 1024, 0},
                        {FileKind::kTableOfContents, ~0ull, 0},
                        {FileKind::kTableOfContents, 2048, 0}};
  for (const Case& c : cases) {
    RevisionStoreBuilder file(c.kind);
    file.set_root_raw(c.stp, c.cb);
    const ParsedSection s = read(file.build());
    EXPECT_TRUE(s.text_objects.empty());
    EXPECT_EQ(s.objects_seen, 0u);
    EXPECT_EQ(s.is_table_of_contents, c.kind == FileKind::kTableOfContents);
    EXPECT_FALSE(s.is_package);
    EXPECT_FALSE(s.has_password_protected_content);
    EXPECT_TRUE(s.attachments.empty());
    EXPECT_TRUE(s.catalogue.empty());
  }
}

// Both file kinds are walked the same way; only the flag differs.
TEST(RevisionStoreHeader, TableOfContentsIsReadLikeASection) {
  for (FileKind kind : {FileKind::kSection, FileKind::kTableOfContents}) {
    RevisionStoreBuilder file(kind);
    FileNode node = text_node(file, "same text");
    const ParsedSection s = read(file_with_root(file, {node}));
    EXPECT_THAT(texts(s), testing::ElementsAre("same text"));
    EXPECT_EQ(s.objects_seen, 1u);
    EXPECT_EQ(s.is_table_of_contents, kind == FileKind::kTableOfContents);
  }
}

// Buffers of zeros from 0 to 1023 bytes all fail through the general entry point with the revision
// store's too-small text.
TEST(RevisionStoreHeader, ShortBufferThroughTheEntryGoesToThisReader) {
  for (std::size_t size : {0, 1, 63, 64, 1023}) {
    auto result = open_onenote_file(ByteVec(size, 0));
    ASSERT_FALSE(result);
    if (size < 1024) {
      EXPECT_EQ(result.error(),
                "file is too small to be a OneNote revision store (need a 1024-byte header)");
    }
  }
}

// --- nodes and references ---------------------------------------------------

TEST(RevisionStoreNodes, EveryReferenceFormIsDecoded) {
  using fixtures::CbFormat;
  using fixtures::StpFormat;
  // Every pairing of the four stp and four cb encodings, used for both the declaration and the
  // child-list reference, must lead to the same text.
  for (auto stp :
       {StpFormat::kU64, StpFormat::kU32, StpFormat::kU16Times8, StpFormat::kU32Times8}) {
    for (auto cb : {CbFormat::kU32, CbFormat::kU64, CbFormat::kU8Times8, CbFormat::kU16Times8}) {
      SCOPED_TRACE(testing::Message()
                   << "stp " << static_cast<int>(stp) << " cb " << static_cast<int>(cb));
      RevisionStoreBuilder file;
      // Placed at a multiple of 8, since the Times8 forms can only express such offsets.
      const Chunk props = file.place(text_prop_set("object text"), 8);
      Fragment child{{fixtures::declaration_node(kDecl, props, stp, cb)}, {}};
      // Keeps the list's size a multiple of 8 so the Times8 cb forms can hold it.
      const Chunk list = file.add_list({child}, std::nullopt, /*cb_multiple_of_8=*/true);
      const ParsedSection s =
          read(file_with_root(file, {fixtures::child_list_node(kChildRef, list, stp, cb)}));
      EXPECT_THAT(texts(s), testing::ElementsAre("object text"));
    }
  }
}

// The two read-only declaration kinds set read_only on the recorded text and the two plain kinds
// leave it false. Each counts as one object.
TEST(RevisionStoreNodes, DeclarationKindsSetReadOnly) {
  const std::pair<std::uint32_t, bool> cases[] = {
      {node_id::kObjectDeclaration2RefCount, false},
      {node_id::kObjectDeclaration2LargeRefCount, false},
      {node_id::kReadOnlyObjectDeclaration2RefCount, true},
      {node_id::kReadOnlyObjectDeclaration2LargeRefCount, true}};
  for (auto [id, read_only] : cases) {
    RevisionStoreBuilder file;
    FileNode node = text_node(file, "x", id);
    const ParsedSection s = read(file_with_root(file, {node}));
    ASSERT_EQ(s.text_objects.size(), 1u) << id;
    EXPECT_EQ(s.text_objects[0].read_only, read_only) << id;
    EXPECT_EQ(s.objects_seen, 1u);
  }
}

// A declaration whose reference cannot be used, or whose chunk holds no text, records nothing but
// still counts in objects_seen, and the walk goes on. So each case gives 2 objects seen and the
// single text "after".
TEST(RevisionStoreNodes, UnusableReferencesArePassedOverButCounted) {
  struct Case {
    const char* name;
    std::function<FileNode(RevisionStoreBuilder&)> make;
  };
  const Case cases[] = {
      {"BaseType 2 declaration",
       [](RevisionStoreBuilder& f) {
         FileNode n = text_node(f, "lost");
         // Only BaseType 1 declarations are read; this case and the next show that 2 and 0 are
         // passed over.
         n.base_type = 2;
         return n;
       }},
      {"BaseType 0 declaration",
       [](RevisionStoreBuilder& f) {
         FileNode n = text_node(f, "lost");
         n.base_type = 0;
         return n;
       }},
      {"reference does not fit the node",
       [](RevisionStoreBuilder&) {
         FileNode n;  // Size 8 claims an 8-byte stp and a 4-byte cb
         n.id = kDecl;
         n.base_type = 1;
         // Four payload bytes, where the reference needs twelve.
         n.payload = ByteVec(4, 0);
         return n;
       }},
      {"absent stp",
       [](RevisionStoreBuilder&) {
         return fixtures::declaration_node(kDecl, Chunk{~0ull, 32});
       }},
      {"absent cb",
       [](RevisionStoreBuilder&) {
         return fixtures::declaration_node(kDecl, Chunk{1024, 0});
       }},
      {"past the end of the file",
       [](RevisionStoreBuilder& f) {
         const Chunk c = f.place(text_prop_set("lost"));
         // The cb runs 4096 bytes past what was placed, beyond the end of the file.
         return fixtures::declaration_node(kDecl, Chunk{c.stp, c.cb + 4096});
       }},
      {"stp of 2^63",
       [](RevisionStoreBuilder&) {
         // An stp of 2^63 cannot lie within the file.
         return fixtures::declaration_node(kDecl, Chunk{1ull << 63, 8});
       }},
      {"cb of 2^63",
       [](RevisionStoreBuilder&) {
         // Only the 8-byte cb form can hold 2^63, hence kU64 for both.
         return fixtures::declaration_node(kDecl, Chunk{1024, 1ull << 63},
                                           fixtures::StpFormat::kU64, fixtures::CbFormat::kU64);
       }},
      {"chunk holds no text",
       [](RevisionStoreBuilder& f) {
         fixtures::ObjectPropSet empty;
         // The only property holds four bytes of data and no text.
         empty.body.four_bytes(0x14, 7);
         return fixtures::declaration_node(kDecl, f.place(empty.build()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RevisionStoreBuilder file;
    FileNode bad = c.make(file);
    FileNode after = text_node(file, "after");
    const ParsedSection s = read(file_with_root(file, {bad, after}));
    EXPECT_THAT(texts(s), testing::ElementsAre("after"));
    EXPECT_EQ(s.objects_seen, 2u);
  }
}

// Each of these three child-reference kinds is followed only when its BaseType is 2. With 0 or 1
// the child list's text is never seen.
TEST(RevisionStoreNodes, ChildReferencesFollowOnlyWithBaseType2) {
  for (std::uint32_t id : {node_id::kObjectSpaceManifestListReference,
                           node_id::kRevisionManifestListReference, kChildRef}) {
    for (std::uint32_t base_type : {0u, 1u, 2u}) {
      RevisionStoreBuilder file;
      FileNode inner = text_node(file, "child");
      const Chunk list = file.add_list({Fragment{{inner}, {}}});
      FileNode ref = fixtures::child_list_node(id, list);
      ref.base_type = base_type;
      const ParsedSection s = read(file_with_root(file, {ref}));
      EXPECT_EQ(s.text_objects.size(), base_type == 2 ? 1u : 0u) << id << " " << base_type;
    }
  }
}

// A child list is read where its reference sits, before the nodes after that reference, and an
// empty fragment does not end its list. That gives A, B1, C, B2, D, E.
TEST(RevisionStoreNodes, ListsAreWalkedDepthFirstAcrossFragments) {
  RevisionStoreBuilder file;
  FileNode c = text_node(file, "C");
  const Chunk deepest = file.add_list({Fragment{{c}, {}}});
  FileNode b1 = text_node(file, "B1");
  FileNode b2 = text_node(file, "B2");
  const Chunk middle = file.add_list(
      {Fragment{{b1, fixtures::child_list_node(kChildRef, deepest)}, {}}, Fragment{{b2}, {}}});
  FileNode a = text_node(file, "A");
  FileNode d = text_node(file, "D");
  FileNode e = text_node(file, "E");
  file.set_root(file.add_list({Fragment{{a, fixtures::child_list_node(kChildRef, middle), d}, {}},
                               Fragment{{}, {}}, Fragment{{e}, {}}}));
  const ParsedSection s = read(file.build());
  EXPECT_THAT(texts(s), testing::ElementsAre("A", "B1", "C", "B2", "D", "E"));
  EXPECT_EQ(s.objects_seen, 6u);
}

// A terminator, or a node whose Size is below a header's size or runs past the node area, ends
// that fragment's nodes. "skipped" is lost, but the list still goes on to its next fragment.
TEST(RevisionStoreNodes, EndOfNodesInAFragmentStillFollowsTheNextFragment) {
  struct Case {
    const char* name;
    FileNode stopper;
  };
  const Case cases[] = {
      {"terminator", fixtures::terminator_node()},
      {"Size 0", fixtures::raw_node(fixtures::file_node_header(kDecl, 0))},
      {"Size 3", fixtures::raw_node(fixtures::file_node_header(kDecl, 3))},
      {"Size past the node area", fixtures::raw_node(fixtures::file_node_header(0x05C, 400))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RevisionStoreBuilder file;
    FileNode before = text_node(file, "before");
    FileNode skipped = text_node(file, "skipped");
    FileNode next = text_node(file, "next fragment");
    file.set_root(
        file.add_list({Fragment{{before, c.stopper, skipped}, {}}, Fragment{{next}, {}}}));
    const ParsedSection s = read(file.build());
    EXPECT_THAT(texts(s), testing::ElementsAre("before", "next fragment"));
    EXPECT_EQ(s.objects_seen, 2u);
  }
}

TEST(RevisionStoreNodes, NodeRunningIntoTheFragmentTrailerIsNotRead) {
  RevisionStoreBuilder file;
  FileNode before = text_node(file, "before");
  FileNode into_trailer = text_node(file, "lost");
  // Enlarged so that the node's claimed end lies inside the fragment trailer, which the reader
  // must not take as node data.
  into_trailer.size = static_cast<std::uint32_t>(4 + 12 + into_trailer.payload.size() + 4);
  FileNode next = text_node(file, "next fragment");
  file.set_root(file.add_list({Fragment{{before, into_trailer}, {}}, Fragment{{next}, {}}}));
  const ParsedSection s = read(file.build());
  EXPECT_THAT(texts(s), testing::ElementsAre("before", "next fragment"));
  EXPECT_EQ(s.objects_seen, 2u);
}

// The key node sets has_password_protected_content without stopping the walk, and it is not
// counted as an object.
TEST(RevisionStoreNodes, EncryptionKeyNodeOnlyRaisesTheFlag) {
  RevisionStoreBuilder file;
  FileNode a = text_node(file, "readable");
  FileNode b = text_node(file, "still readable");
  const ParsedSection s = read(file_with_root(file, {a, fixtures::encryption_key_node(), b}));
  EXPECT_TRUE(s.has_password_protected_content);
  EXPECT_THAT(texts(s), testing::ElementsAre("readable", "still readable"));
  EXPECT_EQ(s.objects_seen, 2u);

  // A key node deep in a child list counts too.
  RevisionStoreBuilder nested;
  // A child list holding nothing but a key node.
  const Chunk child = nested.add_list({Fragment{{fixtures::encryption_key_node()}, {}}});
  EXPECT_TRUE(read(file_with_root(nested, {fixtures::child_list_node(kChildRef, child)}))
                  .has_password_protected_content);
}

TEST(RevisionStoreNodes, RecordingRuleForBlankTextAndTitles) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> title;
    bool recorded;
    std::optional<std::string> kept_title;
  };
  const Case cases[] = {
      {"white-space text, no title", " \t\u3000 ", std::nullopt, false, std::nullopt},
      {"white-space title, real text", "body", "  ", true, std::nullopt},
      {"title only", "", "Page", true, "Page"},
      {"untrimmed text and title kept", "  body  ", " Page ", true, " Page "},
      {"white-space text and title", " ", "\u00A0", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RevisionStoreBuilder file;
    FileNode node = fixtures::declaration_node(
        kDecl, file.place(text_prop_set(
                   c.text, c.title ? std::optional<std::string_view>(*c.title) : std::nullopt)));
    const ParsedSection s = read(file_with_root(file, {node}));
    EXPECT_EQ(s.objects_seen, 1u);
    ASSERT_EQ(s.text_objects.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(s.text_objects[0].text, c.text);
      EXPECT_EQ(s.text_objects[0].title, c.kept_title);
    }
  }
}

// --- fragments, the visited set and cycles -----------------------------------

TEST(RevisionStoreFragments, BadFragmentsEndTheirListOnly) {
  // A broken child list ends only itself, and the parent list goes on to its next node.
  struct Case {
    const char* name;
    std::function<Chunk(RevisionStoreBuilder&)> child;  // the bad child list
  };
  const Case cases[] = {
      {"wrong magic",
       [](RevisionStoreBuilder& f) {
         FileNode n = text_node(f, "lost");
         return f.add_list(
             {Fragment{{n}, fixtures::FragmentEnd::with_magic(0x1122334455667788ull)}});
       }},
      {"outside the file",
       [](RevisionStoreBuilder& f) {
         // Starts 64 bytes past the file's current end.
         return Chunk{f.size() + 64, 64};
       }},
      // A real fragment with a node after its 16-byte header, referenced
      // with a cb too small to hold the fragment's trailer.
      {"cb below 16",
       [](RevisionStoreBuilder& f) {
         FileNode n = text_node(f, "lost");
         return Chunk{f.add_list({Fragment{{n}, {}}}).stp, 15};
       }},
      {"cb below 20 with the magic",
       [](RevisionStoreBuilder& f) {
         FileNode n = text_node(f, "lost");
         return Chunk{f.add_list({Fragment{{n}, {}}}).stp, 19};
       }},
      // From 20 to 39 bytes the trailer leaves no room for a node record.
      {"cb 24: no node area",
       [](RevisionStoreBuilder& f) {
         FileNode n = text_node(f, "lost");
         return Chunk{f.add_list({Fragment{{n}, {}}}).stp, 24};
       }},
      {"cb 39: node area of three bytes",
       [](RevisionStoreBuilder& f) {
         FileNode n = text_node(f, "lost");
         return Chunk{f.add_list({Fragment{{n}, {}}}).stp, 39};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RevisionStoreBuilder file;
    const Chunk bad = c.child(file);
    FileNode after = text_node(file, "parent goes on");
    const ParsedSection s =
        read(file_with_root(file, {fixtures::child_list_node(kChildRef, bad), after}));
    EXPECT_THAT(texts(s), testing::ElementsAre("parent goes on"));
  }
}

TEST(RevisionStoreFragments, TinyFragmentAtTheEndOfTheFileIsNotRead) {
  // The first bytes of the magic, ending the file: nothing may be read past
  // the fragment (the sanitizer build would notice).
  const std::uint8_t magic[] = {0xC4, 0xF4, 0xF7, 0xF5, 0xB1, 0x7A, 0x56, 0xA4};
  // Ends the file with 1, 4 or 7 bytes that hold only part of the magic.
  for (std::uint32_t cb : {1u, 4u, 7u}) {
    RevisionStoreBuilder file;
    file.place(fixtures::ByteView(magic, cb));
    file.set_root_raw(file.size() - cb, cb);
    const ByteVec bytes = file.build();
    // A remainder equal to cb shows the fragment's bytes are the very last in the file.
    ASSERT_EQ(bytes.size() % 8, cb);
    EXPECT_TRUE(read(bytes).text_objects.empty()) << cb;
  }
}

// A nextFragment beyond the file stops the list, and the first fragment's text is kept.
TEST(RevisionStoreFragments, NextFragmentOutsideTheFileEndsTheList) {
  RevisionStoreBuilder file;
  FileNode a = text_node(file, "first fragment");
  file.set_root(
      file.add_list({Fragment{{a}, fixtures::FragmentEnd::pointing_to(Chunk{1ull << 40, 100})}}));
  EXPECT_THAT(texts(read(file.build())), testing::ElementsAre("first fragment"));
}

// The walk keeps a set of fragments read, so self-links, shared lists and links back to a parent
// each cause a fragment to be read only once.
TEST(RevisionStoreFragments, EachFragmentIsReadOnceWhateverPointsAtIt) {
  {  // a fragment whose nextFragment is itself
    RevisionStoreBuilder file;
    FileNode a = text_node(file, "once");
    file.set_root(file.add_list({Fragment{{a}, fixtures::FragmentEnd::to_itself()}}));
    const ParsedSection s = read(file.build());
    EXPECT_THAT(texts(s), testing::ElementsAre("once"));
    EXPECT_EQ(s.objects_seen, 1u);
  }
  {  // a child list referenced twice, and from a sibling list's nextFragment
    RevisionStoreBuilder file;
    FileNode shared_text = text_node(file, "shared");
    const Chunk shared = file.add_list({Fragment{{shared_text}, {}}});
    FileNode other_text = text_node(file, "other");
    const Chunk other =
        file.add_list({Fragment{{other_text}, fixtures::FragmentEnd::pointing_to(shared)}});
    const ParsedSection s =
        read(file_with_root(file, {fixtures::child_list_node(kChildRef, shared),
                                   fixtures::child_list_node(kChildRef, other),
                                   fixtures::child_list_node(kChildRef, shared)}));
    // The second reference to shared, and other's link to it, read nothing new.
    EXPECT_THAT(texts(s), testing::ElementsAre("shared", "other"));
  }
  {  // a list that refers to its parent and to itself
    RevisionStoreBuilder file;
    // Both lists are reserved first so each can refer to the other before either is written.
    const fixtures::ListHandle root = file.reserve_list();
    const fixtures::ListHandle child = file.reserve_list();
    FileNode c = text_node(file, "child");
    file.add_list({Fragment{{c, fixtures::child_list_node(kChildRef, root),
                             fixtures::child_list_node(kChildRef, child)},
                            fixtures::FragmentEnd::pointing_to(root)}},
                  child);
    FileNode r = text_node(file, "root");
    file.add_list({Fragment{{r, fixtures::child_list_node(kChildRef, child)},
                            fixtures::FragmentEnd::pointing_to(child)}},
                  root);
    file.set_root(root);
    const ParsedSection s = read(file.build());
    EXPECT_THAT(texts(s), testing::ElementsAre("root", "child"));
    EXPECT_EQ(s.objects_seen, 2u);
  }
}

// A fragment is a place and a size: the same place read with another size
// is another fragment, read once in its turn, and the walk still tells every
// pair it has read from a new one afterwards.
TEST(RevisionStoreFragments, OnePlaceWithTwoSizesIsTwoFragments) {
  RevisionStoreBuilder file;
  FileNode a = text_node(file, "a");
  // Zeros after the node: read 8 bytes shorter, the fragment still holds the
  // node, and its nextFragment (read from the zeros) is absent.
  fixtures::FragmentEnd padded;
  padded.padding = 32;
  const Chunk whole = file.add_list({Fragment{{a}, padded}});
  // Eight bytes short of whole, so it is a different place-and-size pair.
  const Chunk shorter{whole.stp, whole.cb - 8};
  FileNode b = text_node(file, "b");
  const Chunk later = file.add_list({Fragment{{b}, {}}});
  const ParsedSection s = read(file_with_root(
      file,
      {fixtures::child_list_node(kChildRef, whole), fixtures::child_list_node(kChildRef, shorter),
       fixtures::child_list_node(kChildRef, whole), fixtures::child_list_node(kChildRef, shorter),
       fixtures::child_list_node(kChildRef, later), fixtures::child_list_node(kChildRef, later)}));
  // whole and shorter each give "a" once. Their repeats and the second reference to later add
  // nothing, leaving 3 objects.
  EXPECT_THAT(texts(s), testing::ElementsAre("a", "a", "b"));
  EXPECT_EQ(s.objects_seen, 3u);
}

// --- bounds ------------------------------------------------------------------

TEST(RevisionStoreBounds, ListsBelowDepth64AreNotRead) {
  // 66 nested levels: the root (depth 0) down to depth 65.
  for (int levels : {65, 66}) {
    RevisionStoreBuilder file;
    std::optional<Chunk> below;
    // Built from the deepest level up, so each list can point to the one below it.
    for (int depth = levels - 1; depth >= 0; --depth) {
      std::vector<FileNode> nodes{text_node(file, "depth " + std::to_string(depth))};
      if (below) nodes.push_back(fixtures::child_list_node(kChildRef, *below));
      below = file.add_list({Fragment{std::move(nodes), {}}});
    }
    file.set_root(*below);
    const ParsedSection s = read(file.build());
    // With 65 levels all are read; with 66 the list at depth 65 is not. Both give 65 texts, depth
    // 0 to depth 64.
    ASSERT_EQ(s.text_objects.size(), 65u) << levels;
    EXPECT_EQ(s.text_objects.front().text, "depth 0");
    EXPECT_EQ(s.text_objects.back().text, "depth 64");
  }
}

TEST(RevisionStoreBounds, NodeBudgetEndsTheWholeWalk) {
  // Root: [child list, "after"]. The child list's one fragment holds filler
  // nodes so that its "last" declaration is header number 5,000,000 of the
  // walk (the root's reference node is number 1).
  RevisionStoreBuilder file;
  file.reserve(21'000'000);
  FileNode last = text_node(file, "last");
  FileNode beyond = text_node(file, "beyond");
  FileNode after = text_node(file, "after");
  fixtures::ListWriter big = file.write_list();
  // Nodes 2 to 4,999,999 are filler, "last" is number 5,000,000 and "beyond" is 5,000,001. That is
  // past the budget, so neither "beyond" nor the root's "after" is read.
  big.filler_nodes(5'000'000 - 2).node(last).node(beyond);
  const Chunk big_list = big.finish();
  const ParsedSection s =
      read(file_with_root(file, {fixtures::child_list_node(kChildRef, big_list), after}));
  EXPECT_THAT(texts(s), testing::ElementsAre("last"));
  // The fillers are not counted as objects, so only "last" is.
  EXPECT_EQ(s.objects_seen, 1u);
}

TEST(RevisionStoreBounds, FragmentAllowanceIsPerList) {
  // The child list has 100,001 fragments; only the first 100,000 are read.
  // The root list has its own allowance and goes on after it.
  RevisionStoreBuilder file;
  FileNode last = text_node(file, "fragment 100000");
  FileNode beyond = text_node(file, "fragment 100001");
  FileNode after = text_node(file, "root goes on");
  fixtures::ListWriter chain = file.write_list();
  // Closes 99,999 empty fragments, so "last" is in fragment 100,000 and "beyond" in fragment
  // 100,001.
  for (int i = 1; i < 100'000; ++i) chain.end_fragment();
  chain.node(last).end_fragment().node(beyond).end_fragment();
  const Chunk child = chain.finish();
  const ParsedSection s =
      read(file_with_root(file, {fixtures::child_list_node(kChildRef, child), after}));
  // "root goes on" shows that the child list's allowance does not use up the root's.
  EXPECT_THAT(texts(s), testing::ElementsAre("fragment 100000", "root goes on"));
}

// A large input is told now and then that what was read may go: each time
// the stretch of the file that holds everything read since it was last told
// (and no object read later), so that only that stretch need be let go. The
// read itself is the same with or without being told.
TEST(RevisionStoreBounds, LargeInputIsToldWhatWasReadMayGo) {
  RevisionStoreBuilder file;
  std::vector<Chunk> objects;
  std::vector<FileNode> nodes;
  // The filler letter cycles from a to z so that neighbouring texts differ.
  for (int i = 0; i < 33; ++i) {
    // About 2 MB of property set each: two intervals and a bit in all.
    objects.push_back(
        file.place(text_prop_set(std::string(1u << 20, static_cast<char>('a' + i % 26)))));
    nodes.push_back(fixtures::declaration_node(kDecl, objects.back()));
  }
  const Chunk root = file.add_list({Fragment{std::move(nodes), {}}});
  file.set_root(root);
  const ByteVec bytes = file.build();

  // Copies each span handed to the callback so it can be checked after the walk.
  std::vector<std::vector<ReadStretch>> told;
  const Result<ParsedSection> with = open_revision_store(
      bytes,
      [&told](std::span<const ReadStretch> read) { told.emplace_back(read.begin(), read.end()); });
  // The same bytes read without a callback give the result to compare against.
  const Result<ParsedSection> without = open_revision_store(bytes);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(texts(*with), texts(*without));
  EXPECT_EQ(with->text_objects.size(), 33u);

  // What each telling must cover: the root fragment, read first, then the
  // objects in turn until another interval's worth has been read.
  std::vector<std::vector<Chunk>> expected(1, {root});
  // The root fragment is read first and counts towards the first interval.
  std::uint64_t since = root.cb;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    expected.back().push_back(objects[i]);
    since += objects[i].cb;
    // Once at least kForgetReadEvery bytes have been read since the last telling, a telling is due
    // and a new group starts.
    if (since >= kForgetReadEvery) {
      expected.emplace_back();
      since = 0;
    }
  }
  expected.pop_back();  // read, but not yet told when the walk ended
  // 33 objects of about 2 MB fill two intervals and a bit, so there are two tellings.
  ASSERT_EQ(told.size(), 2u);
  ASSERT_EQ(expected.size(), told.size());
  const auto covered = [](const std::vector<ReadStretch>& stretches, std::uint64_t at) {
    return std::any_of(stretches.begin(), stretches.end(),
                       [at](const ReadStretch& s) { return s.begin <= at && at < s.end; });
  };
  std::size_t next_object = 0;
  for (std::size_t t = 0; t < told.size(); ++t) {
    SCOPED_TRACE(t);
    const std::vector<ReadStretch>& stretches = told[t];
    ASSERT_FALSE(stretches.empty());
    for (std::size_t i = 1; i < stretches.size(); ++i) {
      EXPECT_LT(stretches[i - 1].end, stretches[i].begin);  // in order, apart
    }
    for (const Chunk& read_part : expected[t]) {
      EXPECT_TRUE(covered(stretches, read_part.stp)) << read_part.stp;
      EXPECT_TRUE(covered(stretches, read_part.stp + read_part.cb - 1)) << read_part.stp;
    }
    // Neither the objects read before the last call nor those still to be
    // read are let go: their pages are still wanted, or not yet read.
    next_object += expected[t].size() - (t == 0 ? 1 : 0);
    if (t > 0) {
      // The last object of the previous telling, which this telling must not cover.
      const Chunk& before = objects[next_object - expected[t].size() - 1];
      EXPECT_FALSE(covered(stretches, before.stp + before.cb / 2));
    }
    // The first object after this telling, not yet read when the callback ran.
    const Chunk& after = objects[next_object];
    EXPECT_FALSE(covered(stretches, after.stp + after.cb / 2));
  }
}

// The set of fragments read keeps every one of them, however many: a
// fragment met again after more than a hundred thousand others, in the
// first or in a later stretch of that set, is not read twice.
TEST(RevisionStoreBounds, FragmentsReadLongAgoAreStillKnown) {
  RevisionStoreBuilder file;
  file.reserve(12'000'000);
  // A list of the given number of fragments, where only the first holds a node, and only if one is
  // given.
  const auto empty_list = [&file](int fragments, std::optional<FileNode> first) {
    fixtures::ListWriter list = file.write_list();
    if (first) list.node(*first);
    for (int i = 1; i < fragments; ++i) list.end_fragment();
    return list.finish();
  };
  const Chunk early = empty_list(1, text_node(file, "early"));
  // With this list and the next, more than 100,000 fragments are read between the first and second
  // references to early.
  const Chunk many = empty_list(99'999, std::nullopt);
  const Chunk more = empty_list(90'000, text_node(file, "more"));
  const Chunk late = empty_list(1, text_node(file, "late"));
  const ParsedSection s = read(file_with_root(
      file,
      {fixtures::child_list_node(kChildRef, early), fixtures::child_list_node(kChildRef, many),
       fixtures::child_list_node(kChildRef, more), fixtures::child_list_node(kChildRef, late),
       fixtures::child_list_node(kChildRef, early), fixtures::child_list_node(kChildRef, more),
       fixtures::child_list_node(kChildRef, late), text_node(file, "after")}));
  // The repeated references to early, more and late add nothing, however many fragments came
  // between.
  EXPECT_THAT(texts(s), testing::ElementsAre("early", "more", "late", "after"));
}

}  // namespace
}  // namespace vellorin::onestore

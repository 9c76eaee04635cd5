/*
 * Generates large synthetic section files in memory for the benchmarks, using the fixture
 * builders. revision_store_section and page_spaces_section first place objects' property sets in a
 * RevisionStoreBuilder. They then write lists whose declaration nodes refer to those sets, and set
 * a root list. package_section calls a PackageBuilder's begin and end steps in strict nesting:
 * package, data element, declarations, object data. Each generator loops until the builder's size
 * reaches the byte target, checked between whole units. Each returns the built bytes.
 */
#include "bench_sections.h"

#include <optional>
#include <string>
#include <vector>

#include "fixtures/package_builder.h"
#include "fixtures/property_set_builder.h"
#include "fixtures/revision_store_builder.h"

namespace vellorin::bench {

using namespace fixtures;

// Works in batches of up to 20000 objects. A batch's property sets are placed first, then one list
// of declarations referring to them, and that list is added to the root's children. The object
// number runs across batches. With title_every 8, objects 0, 8, 16 and so on get "Page 0", "Page
// 8", "Page 16". With title_every 0, the first test avoids a modulo by zero, and no object gets a
// title.
ByteVec revision_store_section(std::size_t target, const TextOf& text, std::size_t title_every) {
  RevisionStoreBuilder b;
  // The target is checked only before each object, and the lists are written after their objects,
  // so the output runs past target; the extra 8 MiB covers that overshoot.
  b.reserve(target + (8u << 20));
  std::vector<FileNode> children;
  std::size_t object = 0;
  while (b.size() < target) {
    std::vector<Chunk> sets;
    for (int i = 0; i < 20000 && b.size() < target; ++i, ++object) {
      const std::optional<std::string> title =
          title_every != 0 && object % title_every == 0
              ? std::optional<std::string>("Page " + std::to_string(object))
              : std::nullopt;
      sets.push_back(b.place(text_prop_set(text(object), title)));
    }
    ListWriter list = b.write_list();
    for (std::size_t i = 0; i < sets.size(); ++i) {
      list.node(declaration_node(node_id::kObjectDeclaration2RefCount, sets[i]));
      // Closes a fragment after the 2000th, 4000th and later declarations, so a full batch of
      // 20000 is split into ten fragments.
      if (i % 2000 == 1999) list.end_fragment();
    }
    children.push_back(child_list_node(node_id::kObjectGroupListReference, list.finish()));
  }
  // The root is one list with a single fragment that holds every batch's child list reference.
  b.set_root(b.add_list({Fragment{children, {}}}));
  return b.build();
}

namespace {

// The property set of an object without text: a few numbers, references
// and flags, as a page's layout and outline objects hold.
ByteVec plain_prop_set(std::size_t i) {
  ObjectPropSet set;
  set.oids = {static_cast<std::uint32_t>(i), 7, 9};
  // The values follow i: for i = 3, the four-byte value is 3, the eight-byte value 2931 and the
  // flag false.
  set.body.four_bytes(0x14001C1B, static_cast<std::uint32_t>(i))
      .eight_bytes(0x18001C27, i * 977)
      .boolean(0x08001C3D, i % 2 == 0)
      .id_array(PropertyType::kArrayOfObjectIds, 0x24001C20, 3)
      .two_bytes(0x10001C3E, 0x0409);
  return set.build();
}

}  // namespace

// Each page adds a titled object with empty text, then texts_per_page + 6 further objects. With
// texts_per_page 4, k = 0..9 gives texts at k = 0, 2, 4 and 6, and plain sets at 1, 3, 5, 7, 8 and
// 9. The object counter advances for plain sets too, so page 0 uses texts 0, 2, 4 and 6, and page
// 1 uses 10, 12, 14 and 16.
ByteVec page_spaces_section(std::size_t target, const TextOf& text, std::size_t texts_per_page) {
  constexpr std::size_t kPlainPerPage = 6;
  constexpr std::size_t kPagesPerRootFragment = 1000;
  RevisionStoreBuilder b;
  b.reserve(target + (8u << 20));
  ListWriter root = b.write_list();
  std::size_t object = 0;
  // The target is tested once per page, so the last page is always written whole.
  for (std::size_t page = 0; b.size() < target; ++page) {
    // The page's objects, then its lists, as a desktop section lays a
    // page's revision out together.
    std::vector<Chunk> sets;
    sets.push_back(b.place(text_prop_set({}, "Page " + std::to_string(page))));
    for (std::size_t k = 0; k < texts_per_page + kPlainPerPage; ++k, ++object) {
      // The objects without text come between the texts, as a page's
      // outline elements do.
      sets.push_back(b.place(k % 2 == 0 && k / 2 < texts_per_page ? text_prop_set(text(object))
                                                                  : plain_prop_set(object)));
    }
    // The lists are written innermost first, because each child_list_node needs its child's
    // finished chunk: the object group, then the revision manifest, then the object space.
    ListWriter group = b.write_list();
    group.node(filler_node(0x0B4, 16));  // ObjectGroupStartFND
    for (const Chunk& set : sets) {
      group.node(declaration_node(node_id::kObjectDeclaration2RefCount, set));
    }
    group.node(filler_node(0x0B8));  // ObjectGroupEndFND
    const Chunk group_list = group.finish();

    ListWriter revisions = b.write_list();
    revisions.node(filler_node(0x01E, 24));  // RevisionManifestStart6FND
    revisions.node(child_list_node(node_id::kObjectGroupListReference, group_list));
    revisions.node(filler_node(0x084, 8));  // ObjectInfoDependencyOverridesFND
    revisions.node(filler_node(0x01C));     // RevisionManifestEndFND
    const Chunk revision_list = revisions.finish();

    ListWriter space = b.write_list();
    space.node(filler_node(0x00C, 20));  // ObjectSpaceManifestListStartFND
    space.node(child_list_node(node_id::kRevisionManifestListReference, revision_list));
    const Chunk space_list = space.finish();

    root.node(child_list_node(node_id::kObjectSpaceManifestListReference, space_list));
    // Ends a root fragment after every 1000th page: pages 999, 1999 and so on.
    if (page % kPagesPerRootFragment == kPagesPerRootFragment - 1) root.end_fragment();
  }
  b.set_root(root.finish());
  return b.build();
}

// Within a data element, the objects are declared and then given data in the same order, with the
// blob declared last and referenced last. The blob's bytes follow the element. A nonzero elements
// count fixes the number of elements, and then target only sizes the reserve.
ByteVec package_section(const PackageShape& shape) {
  PackageBuilder b;
  b.reserve(shape.target + (8u << 20));
  b.begin_package();
  std::size_t object = 0;
  // With elements 0 and target 0, the condition fails at once and the package has no data
  // elements.
  for (std::size_t e = 0; shape.elements != 0 ? e < shape.elements : b.size() < shape.target; ++e) {
    b.begin_data_element();
    b.begin_declarations();
    for (std::size_t k = 0; k < shape.objects_per_element; ++k) b.declare_object(1);
    b.declare_blob();
    b.end_declarations();
    b.begin_object_data();
    for (std::size_t k = 0; k < shape.objects_per_element; ++k) {
      const std::optional<std::string> title =
          k == 0 && shape.title ? shape.title(e) : std::nullopt;
      b.object_data(text_prop_set(shape.text(object++), title));
    }
    b.blob_reference();
    b.end_object_data();
    b.end_data_element();
    b.blob(shape.blob(e));
  }
  b.end_package();
  return b.build();
}

}  // namespace vellorin::bench

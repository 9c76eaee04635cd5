#include "bench_sections.h"

#include <optional>
#include <string>
#include <vector>

#include "fixtures/package_builder.h"
#include "fixtures/property_set_builder.h"
#include "fixtures/revision_store_builder.h"

namespace vellorin::bench {

using namespace fixtures;

ByteVec revision_store_section(std::size_t target, const TextOf& text, std::size_t title_every) {
  RevisionStoreBuilder b;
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
      if (i % 2000 == 1999) list.end_fragment();
    }
    children.push_back(child_list_node(node_id::kObjectGroupListReference, list.finish()));
  }
  b.set_root(b.add_list({Fragment{children, {}}}));
  return b.build();
}

ByteVec package_section(const PackageShape& shape) {
  PackageBuilder b;
  b.reserve(shape.target + (8u << 20));
  b.begin_package();
  std::size_t object = 0;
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

#pragma once

// The generator of the large sections that the benchmarks read, shared by
// make_bench_section (for run_vs_floor.sh) and the in-process benchmarks.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "fixtures/byte_writer.h"

namespace vellorin::bench {

using fixtures::ByteVec;

// The text of the object numbered `i`.
using TextOf = std::function<std::string(std::size_t i)>;

// A revision store of about `target` bytes: child lists of many declarations
// each, every object a short text; with `title_every`, every that many
// objects (from the first) also carries the title "Page {i}".
ByteVec revision_store_section(std::size_t target, const TextOf& text, std::size_t title_every = 0);

// A revision store of about `target` bytes shaped like a desktop section:
// every page has its own object space, reached from the root list through
// three lists of its own (object space manifest, revision manifest, object
// group), each one fragment near the page's property sets. A page declares
// a titled object, `texts_per_page` text objects and, as real pages do,
// several objects without text (layout, outline, metadata).
ByteVec page_spaces_section(std::size_t target, const TextOf& text, std::size_t texts_per_page = 4);

struct PackageShape {
  std::size_t objects_per_element = 1;
  TextOf text;
  // The title of the first object of data element `e`, if it has one.
  std::function<std::optional<std::string>(std::size_t e)> title;
  // The embedded file of data element `e`.
  std::function<const ByteVec&(std::size_t e)> blob;
  std::size_t elements = 0;  // how many data elements; 0: as many as reach `target` bytes
  std::size_t target = 0;
};

// A package of data elements, each declaring its objects and one embedded
// file, then giving their property sets and the file.
ByteVec package_section(const PackageShape& shape);

}  // namespace vellorin::bench

# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name [-DNAMESPACE=ns] -P embed_bytes.cmake
# Writes a C++ source that defines `vellorin::NAMESPACE::SYMBOL` (NAMESPACE
# "shell" unless given) as a span over the input file's bytes, which are
# followed by one zero byte, so a text file can also be used as a C string.
if(NOT NAMESPACE)
  set(NAMESPACE shell)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keeps the generated file readable.
# (CMake's regular expressions have no {n}, hence the repeated group.)
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellorin::${NAMESPACE} {

namespace {
const std::uint8_t kBytes[${byte_count} + 1] = {
  ${bytes}
  0x00};
}  // namespace

extern const std::span<const std::uint8_t> ${SYMBOL};
const std::span<const std::uint8_t> ${SYMBOL}(kBytes, ${byte_count});

}  // namespace vellorin::${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "onestore/byte_reader.h"

namespace vellorin::onestore {

// GUIDs in their on-disk byte order (the first three groups little-endian).
using Guid = std::array<std::uint8_t, 16>;

// {109ADD3F-911B-49F5-A5D0-1791EDC8AED8}
inline constexpr Guid kRevisionStoreFormatGuid = {0x3F, 0xDD, 0x9A, 0x10, 0x1B, 0x91, 0xF5, 0x49,
                                                  0xA5, 0xD0, 0x17, 0x91, 0xED, 0xC8, 0xAE, 0xD8};
// {638DE92F-A6D4-4BC1-9A36-B3FC2511A5B7}
inline constexpr Guid kPackagingFormatGuid = {0x2F, 0xE9, 0x8D, 0x63, 0xD4, 0xA6, 0xC1, 0x4B,
                                              0x9A, 0x36, 0xB3, 0xFC, 0x25, 0x11, 0xA5, 0xB7};
// {7B5C52E4-D88C-4DA7-AEB1-5378D02996D3}: a .one section
inline constexpr Guid kOneFileTypeGuid = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                          0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
// {43FF2FA1-EFD9-4C76-9EE2-10EA5722765F}: a .onetoc2 table of contents
inline constexpr Guid kOnetoc2FileTypeGuid = {0xA1, 0x2F, 0xFF, 0x43, 0xD9, 0xEF, 0x76, 0x4C,
                                              0x9E, 0xE2, 0x10, 0xEA, 0x57, 0x22, 0x76, 0x5F};

// True when the 16 bytes at `offset` are `guid`; the caller has checked that
// they lie inside `bytes`.
inline bool guid_at(ByteView bytes, std::size_t offset, const Guid& guid) {
  return std::memcmp(bytes.data() + offset, guid.data(), guid.size()) == 0;
}

}  // namespace vellorin::onestore

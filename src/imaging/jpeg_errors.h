#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>

namespace vellorin::imaging {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: ours records the message and jumps back to the guarded call.
// Warnings stay quiet unless a caller installs its own emit_message.
struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Installs `err` on a compress or decompress object; the caller does
// setjmp(err.jump) before handing the object to libjpeg.
void install_jpeg_error_manager(jpeg_common_struct& object, JpegErrorManager& err);

}  // namespace vellorin::imaging

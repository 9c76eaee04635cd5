/*
 * Installs libjpeg error handlers: a fatal error formats its message into the manager's buffer and
 * longjmps to the caller's setjmp, while message output is dropped.
 */
#include "imaging/jpeg_errors.h"

namespace vellorin::imaging {
namespace {

void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_output_message(j_common_ptr) {}

}  // namespace

void install_jpeg_error_manager(jpeg_common_struct& object, JpegErrorManager& err) {
  object.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error_exit;
  err.base.output_message = on_output_message;
  // Starts empty until an error writes it.
  err.message[0] = '\0';
}

}  // namespace vellorin::imaging

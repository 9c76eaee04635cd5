#include "platform/gtk/window_libraries/window_libraries.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <mutex>

#if VELLORIN_WINDOW_STUBS
// The generated table: kWindowSymbols (the names of window_symbols.txt, in
// order) and, for each, a function of that name that jumps to the address
// in the same place of vellorin_window_slots.
extern "C" __attribute__((visibility("hidden"))) void* vellorin_window_slots[];
#include "window_stubs.inc"
#endif

namespace vellorin::platform::gtk {

#if VELLORIN_WINDOW_STUBS
namespace {

// WebKitGTK 4.1 with GTK 3, by the names their packages install. Looking a
// function up through either finds it in whichever library of theirs
// defines it.
constexpr std::array<const char*, 2> kLibraries = {"libwebkit2gtk-4.1.so.0", "libgtk-3.so.0"};

Result<void> load_once() {
  std::array<void*, kLibraries.size()> handles{};
  for (std::size_t i = 0; i < kLibraries.size(); ++i) {
    // Global, so that the libraries' own plugins and modules see them.
    handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_GLOBAL);
    if (handles[i] == nullptr) {
      const char* why = ::dlerror();
      return fail(fmt::format("could not load {}: {}", kLibraries[i], why ? why : "unknown"));
    }
  }
  // Every slot is filled before any is used: a missing function stops the
  // window before it starts rather than halfway.
  std::array<void*, std::size(kWindowSymbols)> found{};
  for (std::size_t s = 0; s < found.size(); ++s) {
    for (void* handle : handles) {
      found[s] = ::dlsym(handle, kWindowSymbols[s]);
      if (found[s] != nullptr) break;
    }
    if (found[s] == nullptr) {
      return fail(fmt::format("the window libraries lack {}", kWindowSymbols[s]));
    }
  }
  for (std::size_t s = 0; s < found.size(); ++s) vellorin_window_slots[s] = found[s];
  return {};
}

}  // namespace

Result<void> load_window_libraries() {
  static std::once_flag once;
  static Result<void> outcome;
  std::call_once(once, [] { outcome = load_once(); });
  return outcome;
}
#else
// Where there are no jumps to fill, the executable links the libraries.
Result<void> load_window_libraries() { return {}; }
#endif

}  // namespace vellorin::platform::gtk

// How long JavaScriptCore takes to make one string of a file's UTF-8 bytes,
// in this process, with no web view, no page and no transfer in between: the
// least that bringing a report of that size into the window's page can cost.
// Prints figures only.
//
//   string_from_bytes_timing [--runs N] FILE
//
// Each run uses a context of its own and drops it afterwards; the first run
// is printed apart from the median of the others.

#include <jsc/jsc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "timing_figures.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int runs = vellorin::bench::take_runs_option(args, 5, 2);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: string_from_bytes_timing [--runs N] FILE\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && !in) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 1;
  }

  std::vector<double> times;
  long length = -1;
  for (int i = 0; i < runs; ++i) {
    JSCContext* context = jsc_context_new();
    GBytes* data = g_bytes_new_static(bytes.data(), bytes.size());
    const auto start = std::chrono::steady_clock::now();
    JSCValue* text = jsc_value_new_string_from_bytes(context, data);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    jsc_context_set_value(context, "text", text);
    JSCValue* size = jsc_context_evaluate(context, "text.length", -1);
    length = jsc_value_to_int32(size);
    g_object_unref(size);
    g_object_unref(text);
    g_bytes_unref(data);
    g_object_unref(context);
  }
  const std::vector<double> rest(times.begin() + 1, times.end());
  std::printf(
      "string of %.1f MB (%ld UTF-16 units): first %.0f ms, median of the next %zu %.0f ms\n",
      static_cast<double>(bytes.size()) / 1048576.0, length, times[0], rest.size(),
      vellorin::bench::median(rest));
  return 0;
}

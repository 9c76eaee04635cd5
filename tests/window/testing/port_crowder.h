#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace vellorin::window_testing {

// Another local process that keeps a loopback port's connections busy
// without ever showing a token for an answer: `refused` of them send a
// request the server refuses and then hold the connection open, `unfinished`
// send a request head that never ends. Whenever the server drops one, it
// opens another at once. Runs in a child process of its own until stopped.
class PortCrowder {
 public:
  static Result<std::unique_ptr<PortCrowder>> start(std::uint16_t port, int refused,
                                                    int unfinished);
  ~PortCrowder();
  PortCrowder(const PortCrowder&) = delete;
  PortCrowder& operator=(const PortCrowder&) = delete;

  // Ends the child; the number of connections it opened in all, or -1 when
  // it could not tell.
  long stop();

 private:
  PortCrowder() = default;
  pid_t child_ = -1;
  int stop_write_ = -1;
  int count_read_ = -1;
};

}  // namespace vellorin::window_testing

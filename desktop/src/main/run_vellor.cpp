#include "main/run_vellor.h"

namespace vellorin::shell {

// Not built yet: the command answers with a plain rejection until its body lands.
Result<nlohmann::ordered_json> run_vellor(const RunVellorArgs&, const platform::AppHandle&) {
  return fail("internal: run_vellor is not built yet");
}

}  // namespace vellorin::shell

#include "main/make_thumbnails.h"

namespace vellorin::shell {

// Not built yet: the command answers with a plain rejection until its body lands.
Result<nlohmann::ordered_json> make_thumbnails(const MakeThumbnailsArgs&,
                                               const platform::AppHandle&) {
  return fail("internal: make_thumbnails is not built yet");
}

}  // namespace vellorin::shell

// Reads run_vellor answers (a JSON array) from the file named by the first
// argument and prints, as JSON, what the page makes of each: whether the
// preview is shown, the explanation when it is not, and the picture paths it
// would ask make_thumbnails about. The C++ contract test feeds it the real
// executable's answers.
import { readFileSync } from "node:fs";
import { readPageManifest } from "../../product-manifest.js";
import { picture_candidates } from "../../src/app.js";
import { build_preview_model } from "../../src/preview_model.js";

const manifest = readPageManifest();
const responses = JSON.parse(readFileSync(process.argv[2], "utf8"));
const views = responses.map((response) => {
  const model = build_preview_model(manifest, response);
  return {
    ok: model.ok,
    why: model.friendlyError?.why ?? null,
    candidates: picture_candidates(manifest, model.artefactPaths),
  };
});
process.stdout.write(JSON.stringify(views));

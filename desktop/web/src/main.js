import manifest from "virtual:product-manifest";
import "./styles.css";

const app = document.getElementById("app");
app.textContent = manifest.productName;
document.title = `${manifest.productName} — free preview`;
if (typeof window.__VELLORIN_IPC__ !== "undefined") {
  import("./bridge/core.js");
  import("./bridge/webview.js");
  import("./bridge/dialog/index.js");
}

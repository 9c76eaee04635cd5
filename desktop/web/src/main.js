import manifest from "virtual:product-manifest";
import "./styles.css";
import { create_app } from "./app.js";
import { create_platform } from "./platform.js";

create_app({ manifest, platform: create_platform({ manifest }) }).start();

// Bundles the fake back end once, as a script the browser tests inject at
// document start.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { build } from "vite";

export const FAKE_BRIDGE_DIR = fileURLToPath(new URL("../node_modules/.cache/velmarix-e2e", import.meta.url));

export default async function setup(): Promise<void> {
  mkdirSync(FAKE_BRIDGE_DIR, { recursive: true });
  await build({
    configFile: false,
    logLevel: "warn",
    build: {
      outDir: FAKE_BRIDGE_DIR,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: fileURLToPath(new URL("../src/bridge/testing/inject.ts", import.meta.url)),
        formats: ["iife"],
        name: "velmarixFakeBridge",
        fileName: () => "fake_bridge.js",
      },
    },
  });
}

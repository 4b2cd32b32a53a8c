import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The component gallery: a test-only page that the browser tests drive. It is
// built apart into dist-gallery and never reaches the shipped dist.
export default defineConfig({
  plugins: [react()],
  root: fileURLToPath(new URL("./gallery", import.meta.url)),
  base: "./",
  build: {
    outDir: fileURLToPath(new URL("./dist-gallery", import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});

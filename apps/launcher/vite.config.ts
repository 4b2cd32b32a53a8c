import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { deferModuleScript } from "./src/splash/deferred_script";

// The build is embedded into the client as exactly six files: the document,
// one script, one stylesheet and three fonts. Everything here serves that shape.
export default defineConfig({
  plugins: [
    react(),
    {
      // The launch screen paints before the script is read.
      name: "velmarix-deferred-script",
      apply: "build",
      transformIndexHtml: { order: "post", handler: (html) => deferModuleScript(html) },
    },
  ],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Inline assets would become data: URLs hidden inside the script or sheet.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The polyfill is only needed for chunked builds; there is one script.
    modulePreload: { polyfill: false },
    copyPublicDir: false,
    rollupOptions: {
      output: {
        // Fonts keep their family and subset in the name; the axes suffix the
        // font packages add ("-standard-normal", "-wght-normal") is dropped.
        assetFileNames: (info) => {
          const name = info.names[0] ?? "asset";
          const font = /^(.*?)-(?:standard|wght|wdth)-normal\.woff2$/.exec(name);
          if (font) return `assets/${font[1]}-[hash][extname]`;
          // The single sheet is named after the entry like the script.
          if (name.endsWith(".css")) return "assets/index-[hash][extname]";
          return "assets/[name]-[hash][extname]";
        },
        inlineDynamicImports: true,
      },
    },
  },
});

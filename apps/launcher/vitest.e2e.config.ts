import { defineConfig } from "vitest/config";

// Browser tests: e2e/*_test.ts, run against the built dist in headless Chromium.
export default defineConfig({
  test: {
    include: ["e2e/**/*_test.ts"],
    environment: "node",
    globalSetup: ["e2e/global_setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});

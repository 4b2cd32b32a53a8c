import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Files run side by side, each with its own asset server on a free port and its
// own browser. A browser with its page busies about two cores, so half the
// cores this process may use (availableParallelism honours taskset), and never
// fewer than two files at a time. `--maxWorkers` on the command line overrides it.
const workers = Math.max(2, Math.floor(availableParallelism() / 2));

// Browser tests: e2e/*_test.ts, run against the built dist in headless Chromium.
export default defineConfig({
  test: {
    include: ["e2e/**/*_test.ts"],
    environment: "node",
    globalSetup: ["e2e/global_setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    maxWorkers: workers,
    // An expect.poll waits as long as the page's own waits do (Playwright's
    // 30 s), not vitest's 1 s: on a busy machine with two cores the page's
    // requests and its next render take seconds.
    expect: { poll: { timeout: 30_000 } },
  },
});

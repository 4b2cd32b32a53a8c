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
    // A test waits for what it names, however long a busy machine takes to
    // show it; these bounds only end a test that hangs (browser.ts gives the
    // page's own waits the same as a poll's).
    testTimeout: 600_000,
    hookTimeout: 600_000,
    maxWorkers: workers,
    expect: { poll: { timeout: 180_000 } },
  },
});

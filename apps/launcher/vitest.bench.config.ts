import { defineConfig } from "vitest/config";

// Benchmarks, reported and never asserted: `npm run bench`. The browser ones
// (bench/*_bench.ts) need the same asset server and browser as the browser
// tests; the local service contract test, run here with VELMARIX_BENCH=1,
// repeats its reads and prints the service's answer times. One file at a time,
// so that no benchmark shares the machine with another.
export default defineConfig({
  test: {
    include: ["bench/**/*_bench.ts", "src/api/local_service_contract_test.ts"],
    environment: "node",
    globalSetup: ["e2e/global_setup.ts"],
    env: { VELMARIX_BENCH: "1" },
    testTimeout: 180_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});

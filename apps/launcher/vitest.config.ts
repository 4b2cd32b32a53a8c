import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Logic and component tests: *_test.ts(x) beside the code under src/.
export default defineConfig({
  plugins: [react()],
  test: {
    include: ["src/**/*_test.{ts,tsx}"],
    environment: "node",
    // Only ends a test that hangs: on a busy machine with two cores a
    // component's renders take far longer than vitest's 5 s.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});

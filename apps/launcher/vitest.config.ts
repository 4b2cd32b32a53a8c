import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Logic and component tests: *_test.ts(x) beside the code under src/.
export default defineConfig({
  plugins: [react()],
  test: {
    include: ["src/**/*_test.{ts,tsx}"],
    environment: "node",
  },
});

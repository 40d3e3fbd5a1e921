import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is served by the shell from its own asset scheme under a strict policy:
// no inline script, no eval, every asset bundled (fonts included).
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2021",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/testing/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // A loaded machine (the C++ build beside it, two cores) stretches jsdom
    // renders well past the 5 s default; a hung test still ends.
    testTimeout: 20000,
    hookTimeout: 20000,
    // The style sheet goes through the build's own pipeline (Tailwind over the
    // sources) for the test that reads it; every other style stays out.
    css: { include: [/src\/styles\/index\.css/] },
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});

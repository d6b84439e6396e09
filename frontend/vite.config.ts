/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The page ships as exactly three files (index.html, one script, one style
// sheet) that the program embeds, so nothing is split, nothing comes from a
// public folder and every small asset is inlined.
export default defineConfig({
  plugins: [tailwindcss()],
  base: "/",
  publicDir: false,
  define: {
    __FAVICON_BASE__: JSON.stringify(process.env.TANDREL_FAVICON_BASE ?? "https://icons.duckduckgo.com"),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 100_000_000,
    modulePreload: { polyfill: false },
    reportCompressedSize: true,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Busy CI machines render slowly; a test is slow, not wrong, well past 5 s.
    testTimeout: 20_000,
  },
});

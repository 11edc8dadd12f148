import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// Development builds load the interface from this server (the shell's dev address).
export default defineConfig({
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and images stay files of their own; the page may not inline anything.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // One script module holds the whole interface: no chunks loaded later.
    chunkSizeWarningLimit: 2048,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});

/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { precompress, preloadScreens } from './build-plugins.mjs';

export default defineConfig({
  plugins: [react(), preloadScreens(['src/app/Shell.tsx', 'src/screens/counter/Counter.tsx']), precompress()],
  build: {
    // The server embeds this folder; the fonts must stay files, never inlined data URLs.
    assetsInlineLimit: 0,
    // The sizes the counter's first load is judged by.
    reportCompressedSize: true,
    rollupOptions: {
      output: {
        // The component library, React and the data layer travel as one file
        // rather than dozens of small shared pieces: on a shop's Wi-Fi every
        // extra request costs a round trip. Charts stay with the screens that draw them.
        manualChunks(id) {
          // Style sheets stay with the screens that use them.
          if (id.endsWith('.css')) return undefined;
          if (
            /[\\/]node_modules[\\/](react|react-dom|scheduler|@mantine|@floating-ui|@tanstack[\\/](react-query|query-core)|wouter|regexparam|mitt|clsx|react-remove-scroll[^\\/]*|react-number-format|react-textarea-autosize|use-callback-ref|use-sidecar|use-isomorphic-layout-effect|use-composed-ref|use-latest|tslib|get-nonce|react-style-singleton|detect-node-es|aria-hidden|tabbable)[\\/]/.test(
              id,
            )
          ) {
            return 'vendor';
          }
          // The extension routes belong to the screens that manage them.
          if (/[\\/]web[\\/]src[\\/]api[\\/]extension(s|Views)\.ts$/.test(id)) return undefined;
          if (/[\\/]web[\\/]src[\\/](api|format)[\\/]/.test(id)) return 'core';
          // Printing is shared by the counter, the panel's screens and the extension views:
          // with the core it costs the counter no request of its own.
          if (/[\\/]web[\\/]src[\\/]components[\\/]printing\.ts$/.test(id)) return 'core';
          // So is telling a scan from typing: the shell guards forms with it, the counter sells by it.
          if (/[\\/]web[\\/]src[\\/]components[\\/](scanner|formScans)\.ts$/.test(id)) return 'core';
          return undefined;
        },
      },
    },
  },
  server: {
    // The formatting tests read the server's own table of examples.
    fs: { allow: ['.', '../src/domain'] },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    // The machine that runs the suite also builds the server; rendering a
    // whole screen in jsdom can take seconds there.
    testTimeout: 20_000,
  },
});

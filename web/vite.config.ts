/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { precompress } from './precompress.mjs';

export default defineConfig({
  plugins: [react(), precompress()],
  build: {
    // The server embeds this folder; the fonts must stay files, never inlined data URLs.
    assetsInlineLimit: 0,
    // The sizes the counter's first load is judged by.
    reportCompressedSize: true,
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

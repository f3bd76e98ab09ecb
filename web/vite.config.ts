/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [react()],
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
  },
});

import type { Plugin } from 'vite';

export function precompress(): Plugin;
export function preloadScreens(sources: string[]): Plugin;

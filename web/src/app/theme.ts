import { createTheme, Modal, Notification, type MantineColorScheme, type MantineColorSchemeManager } from '@mantine/core';

export const themeKey = 'quorvane.theme';

export type ThemeChoice = 'light' | 'dark' | 'system';

export const themeLabels: Record<ThemeChoice, string> = { light: 'Claro', dark: 'Oscuro', system: 'Sistema' };

// Anything stored other than "light" or "dark" counts as "system".
export function storedTheme(): ThemeChoice {
  const value = localStorage.getItem(themeKey);
  return value === 'light' || value === 'dark' ? value : 'system';
}

const toScheme = (choice: ThemeChoice): MantineColorScheme => (choice === 'system' ? 'auto' : choice);

// Keeps the colour scheme under our own key and values, and follows other tabs.
export function themeManager(): MantineColorSchemeManager {
  let listener: ((event: StorageEvent) => void) | undefined;
  return {
    get: () => toScheme(storedTheme()),
    set: (scheme) => localStorage.setItem(themeKey, scheme === 'auto' ? 'system' : scheme),
    subscribe: (onUpdate) => {
      listener = (event) => {
        if (event.storageArea === localStorage && event.key === themeKey) onUpdate(toScheme(storedTheme()));
      };
      window.addEventListener('storage', listener);
    },
    unsubscribe: () => {
      if (listener) window.removeEventListener('storage', listener);
      listener = undefined;
    },
    clear: () => localStorage.removeItem(themeKey),
  };
}

export const theme = createTheme({
  fontFamily: "'Bricolage Grotesque', system-ui, sans-serif",
  fontFamilyMonospace: "'JetBrains Mono', ui-monospace, monospace",
  headings: { fontFamily: "'Bricolage Grotesque', system-ui, sans-serif", fontWeight: '700' },
  primaryColor: 'pine',
  primaryShade: { light: 7, dark: 4 },
  colors: {
    pine: [
      '#e9f6ef',
      '#d3eadd',
      '#a6d4bb',
      '#76bd97',
      '#4fa979',
      '#379c66',
      '#2a7f52',
      '#1f6442',
      '#174d33',
      '#0d3522',
    ],
  },
  defaultRadius: 'md',
  // Dark text on the light shades the dark scheme uses for filled buttons.
  autoContrast: true,
  components: {
    // A dialog opens on its first field, never on its close button (Escape
    // closes it from the keyboard); every close button says what it does.
    Modal: Modal.extend({ defaultProps: { closeButtonProps: { 'aria-label': 'Cerrar', tabIndex: -1 } } }),
    Notification: Notification.extend({ defaultProps: { closeButtonProps: { 'aria-label': 'Cerrar' } } }),
  },
});

import {
  createTheme,
  FileInput,
  Modal,
  Notification,
  type CSSVariablesResolver,
  type MantineColorScheme,
  type MantineColorSchemeManager,
} from '@mantine/core';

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
  // Dark text on the light shades the dark scheme uses for filled buttons,
  // and on the bright filled colours (blue, orange, red) where white text
  // reads below 4.5:1.
  autoContrast: true,
  luminanceThreshold: 0.18,
  components: {
    // A dialog opens on its first field, never on its close button (Escape
    // closes it from the keyboard); every close button says what it does.
    Modal: Modal.extend({ defaultProps: { closeButtonProps: { 'aria-label': 'Cerrar', tabIndex: -1 } } }),
    // A dialog's title bar is no second banner of the page: the page has one.
    ModalHeader: { defaultProps: { component: 'div' } },
    Notification: Notification.extend({ defaultProps: { closeButtonProps: { 'aria-label': 'Cerrar' } } }),
    FileInput: FileInput.extend({ defaultProps: { clearButtonProps: { 'aria-label': 'Quitar el archivo' } } }),
  },
});

// Secondary and warning texts dark enough to read against the page in both
// schemes (at least 4.5:1).
export const cssVariables: CSSVariablesResolver = () => ({
  variables: {},
  light: {
    '--mantine-color-dimmed': 'var(--mantine-color-gray-7)',
    // Placeholders a file field shows as its text ("Elige el archivo") are read too.
    '--mantine-color-placeholder': 'var(--mantine-color-gray-7)',
    '--mantine-color-red-text': 'var(--mantine-color-red-9)',
    // A field's error, and what the field holds while it is wrong.
    '--mantine-color-error': 'var(--mantine-color-red-9)',
    '--mantine-color-orange-text': '#a63c06',
    '--mantine-color-blue-text': 'var(--mantine-color-blue-9)',
    '--qv-warning-text': '#a63c06',
    // Titles and text of light alerts, badges and buttons on their tinted backgrounds.
    '--mantine-color-green-light-color': '#1b5e20',
    '--mantine-color-red-light-color': 'var(--mantine-color-red-9)',
    '--mantine-color-orange-light-color': '#a63c06',
    '--mantine-color-blue-light-color': 'var(--mantine-color-blue-9)',
    '--mantine-color-gray-light-color': 'var(--mantine-color-gray-8)',
    '--mantine-color-pine-light-color': 'var(--mantine-color-pine-8)',
    // Light and subtle buttons under the pointer keep their text readable.
    '--mantine-color-red-light-hover': 'var(--mantine-color-red-1)',
    '--mantine-color-blue-light-hover': 'var(--mantine-color-blue-1)',
  },
  dark: {
    '--mantine-color-dimmed': 'var(--mantine-color-dark-1)',
    '--mantine-color-placeholder': 'var(--mantine-color-dark-1)',
    '--mantine-color-red-text': 'var(--mantine-color-red-4)',
    '--mantine-color-error': 'var(--mantine-color-red-4)',
    '--mantine-color-orange-text': 'var(--mantine-color-orange-4)',
    '--qv-warning-text': 'var(--mantine-color-orange-4)',
  },
});

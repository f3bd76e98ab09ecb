// The icons an extension may name for its commands and menus, drawn as
// outlines in the text's colour. A name outside this set still gets a mark
// (the extension glyph), so buttons line up whatever was declared.
import type { CSSProperties } from 'react';

const shapes: Record<string, string[]> = {
  extension: ['M5 8h3a2 2 0 1 1 4 0h3v3a2 2 0 1 1 0 4v3h-3a2 2 0 1 0 -4 0H5v-3a2 2 0 1 0 0 -4z'],
  receipt: ['M6 3h12v18l-3 -2l-3 2l-3 -2l-3 2z', 'M9 8h6', 'M9 12h6', 'M9 16h4'],
  cash: ['M3 7h18v10H3z', 'M12 12m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 0', 'M6 10v4', 'M18 10v4'],
  coin: [
    'M12 12m-8 0a8 8 0 1 0 16 0a8 8 0 1 0 -16 0',
    'M14.5 9.5a2.5 2 0 0 0 -2.5 -1.5h-1a2 2 0 0 0 0 4h2a2 2 0 0 1 0 4h-1a2.5 2 0 0 1 -2.5 -1.5',
    'M12 6.5v1.5',
    'M12 16v1.5',
  ],
  'credit-card': ['M3 6h18v12H3z', 'M3 10h18', 'M7 15h3'],
  wallet: ['M4 7h14a2 2 0 0 1 2 2v8a2 2 0 0 1 -2 2H6a2 2 0 0 1 -2 -2z', 'M4 7l10 -3v3', 'M16 13h.01'],
  gift: ['M4 9h16v4H4z', 'M6 13v7h12v-7', 'M12 9v11', 'M12 9c-2 -4 -6 -4 -6 -1.5S9 9 12 9c3 0 6 -.5 6 -1.5S14 5 12 9'],
  tag: ['M4 4h7l9 9l-7 7l-9 -9z', 'M8 8h.01'],
  percent: ['M5 19L19 5', 'M7 7m-2 0a2 2 0 1 0 4 0a2 2 0 1 0 -4 0', 'M17 17m-2 0a2 2 0 1 0 4 0a2 2 0 1 0 -4 0'],
  star: ['M12 3l2.7 5.6l6.1 .9l-4.4 4.3l1 6.1l-5.4 -2.9l-5.4 2.9l1 -6.1l-4.4 -4.3l6.1 -.9z'],
  heart: ['M12 20l-7.5 -7.4a4.5 4.5 0 0 1 7.5 -5a4.5 4.5 0 0 1 7.5 5z'],
  user: ['M12 8m-4 0a4 4 0 1 0 8 0a4 4 0 1 0 -8 0', 'M5 21v-1a6 6 0 0 1 6 -6h2a6 6 0 0 1 6 6v1'],
  users: [
    'M9 8m-3.5 0a3.5 3.5 0 1 0 7 0a3.5 3.5 0 1 0 -7 0',
    'M3 20v-1a5 5 0 0 1 5 -5h2a5 5 0 0 1 5 5v1',
    'M16 4.5a3.5 3.5 0 0 1 0 7',
    'M18 14a5 5 0 0 1 3 5v1',
  ],
  package: ['M12 3l8 4.5v9L12 21l-8 -4.5v-9z', 'M12 12l8 -4.5', 'M12 12v9', 'M12 12L4 7.5'],
  truck: [
    'M3 6h11v10H3z',
    'M14 10h4l3 3v3h-7',
    'M7 18m-2 0a2 2 0 1 0 4 0a2 2 0 1 0 -4 0',
    'M17 18m-2 0a2 2 0 1 0 4 0a2 2 0 1 0 -4 0',
  ],
  'shopping-cart': [
    'M3 4h2l2.5 11h11l2 -8H6.2',
    'M9 19m-1.5 0a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0 -3 0',
    'M17 19m-1.5 0a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0 -3 0',
  ],
  store: [
    'M3 9l2 -5h14l2 5',
    'M3 9h18v2a3 3 0 0 1 -6 0a3 3 0 0 1 -6 0a3 3 0 0 1 -6 0z',
    'M5 12v8h14v-8',
    'M10 20v-5h4v5',
  ],
  barcode: ['M4 6v12', 'M7 6v12', 'M10 6v12', 'M14 6v12', 'M16 6v12', 'M20 6v12'],
  scale: ['M12 4v16', 'M8 20h8', 'M5 7h14', 'M5 7l-3 6a3 3 0 0 0 6 0z', 'M19 7l-3 6a3 3 0 0 0 6 0z'],
  calculator: [
    'M5 3h14v18H5z',
    'M8 6h8v4H8z',
    'M8 14h.01',
    'M12 14h.01',
    'M16 14h.01',
    'M8 17h.01',
    'M12 17h.01',
    'M16 17h.01',
  ],
  printer: ['M7 9V3h10v6', 'M5 9h14a2 2 0 0 1 2 2v5h-4', 'M7 16H3v-5a2 2 0 0 1 2 -2', 'M7 13h10v8H7z'],
  clock: ['M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0 -18 0', 'M12 7v5l3 3'],
  calendar: ['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4'],
  search: ['M10 10m-6 0a6 6 0 1 0 12 0a6 6 0 1 0 -12 0', 'M20 20l-5.5 -5.5'],
  settings: [
    'M12 12m-3 0a3 3 0 1 0 6 0a3 3 0 1 0 -6 0',
    'M12 2v3',
    'M12 19v3',
    'M2 12h3',
    'M19 12h3',
    'M4.9 4.9l2.1 2.1',
    'M17 17l2.1 2.1',
    'M4.9 19.1l2.1 -2.1',
    'M17 7l2.1 -2.1',
  ],
  chart: ['M4 20h16', 'M7 16v-4', 'M12 16V8', 'M17 16v-7'],
  bell: ['M6 17h12l-1.5 -2V10a4.5 4.5 0 0 0 -9 0v5z', 'M10 20a2 2 0 0 0 4 0'],
  info: ['M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0 -18 0', 'M12 11v5', 'M12 8h.01'],
  alert: ['M12 4l9 16H3z', 'M12 10v4', 'M12 17h.01'],
  check: ['M5 12l5 5l9 -10'],
  plus: ['M12 5v14', 'M5 12h14'],
  minus: ['M5 12h14'],
  list: ['M9 6h11', 'M9 12h11', 'M9 18h11', 'M5 6h.01', 'M5 12h.01', 'M5 18h.01'],
  file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4'],
  mail: ['M3 6h18v12H3z', 'M3 6l9 7l9 -7'],
  phone: ['M5 4h4l2 5l-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a2 2 0 0 1 -2 2A16 16 0 0 1 3 6a2 2 0 0 1 2 -2'],
  link: ['M10 14a4 4 0 0 0 5.7 0l3 -3a4 4 0 0 0 -5.7 -5.7l-1 1', 'M14 10a4 4 0 0 0 -5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1 -1'],
  refresh: ['M20 11a8 8 0 0 0 -15 -3', 'M4 4v4h4', 'M4 13a8 8 0 0 0 15 3', 'M20 20v-4h-4'],
  download: ['M12 4v12', 'M7 11l5 5l5 -5', 'M4 20h16'],
  upload: ['M12 20V8', 'M7 13l5 -5l5 5', 'M4 4h16'],
};

export function ExtIcon({ name, size = 16, style }: { name: string; size?: number; style?: CSSProperties }) {
  if (!name) return null;
  const paths = shapes[name] ?? shapes.extension;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-icon={name}
      style={{ flex: 'none', ...style }}
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

const kinds: Record<string, string> = {
  manual: 'Manual',
  auto: 'Automático',
};

export function kindTitle(kind: string): string {
  return kinds[kind] ?? kind;
}

// Sizes as people read them, in the units of a file explorer.
export function fileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toLocaleString('es-MX', { maximumFractionDigits: value < 10 ? 1 : 0 })} ${units[unit]}`;
}

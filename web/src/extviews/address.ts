// Where an admin view lives in the page's address.

// A view's parameters travel in the address as base64url JSON, which no
// router or decoder changes on the way.
export function encodeParams(params: Record<string, unknown>): string {
  const bytes = new TextEncoder().encode(JSON.stringify(params));
  return btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');
}

export function decodeParams(text: string): Record<string, unknown> | undefined {
  try {
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    const value = JSON.parse(new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)))) as unknown;
    return typeof value === 'object' && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

export function viewHash(extensionId: string, index: number, params?: Record<string, unknown>): string {
  const tail = params && Object.keys(params).length > 0 ? `/${encodeParams(params)}` : '';
  return `#/vista/${encodeURIComponent(extensionId)}/${index}${tail}`;
}

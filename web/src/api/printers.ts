// The server's receipt printers and free documents.
import { useQuery } from '@tanstack/react-query';
import { request } from './request';

export interface SavedPrinter {
  id: string;
  name: string;
  kind: string; // "network", "windows-spooler" or "linux-device"
  target: string;
  widthChars: number;
  codePage: string;
  cut: boolean;
  openDrawer: boolean;
  skipLogo: boolean;
}

export interface AvailablePrinter {
  name: string;
  kind: string;
  target: string;
}

export interface DocumentRow {
  text?: string;
  left?: string;
  right?: string;
  align?: string;
  bold?: boolean;
  double?: boolean;
  separator?: boolean;
}

export interface PrintDocument {
  title: string;
  rows: DocumentRow[];
}

export const printersApi = {
  list: () => request<SavedPrinter[]>('GET', '/api/printers'),
  available: () => request<AvailablePrinter[]>('GET', '/api/printers/available'),
  add: (p: SavedPrinter) => request<SavedPrinter>('POST', '/api/printers', p),
  save: (p: SavedPrinter) => request<SavedPrinter>('PUT', '/api/printers', p),
  remove: (id: string) => request<void>('DELETE', `/api/printers/${encodeURIComponent(id)}`),
  test: (id: string) => request<void>('POST', `/api/printers/${encodeURIComponent(id)}/test`),
  printDocument: (printerId: string, document: PrintDocument) =>
    request<void>('POST', '/api/documents/print', { printerId, document }),
};

// Query keys of printers: every reader and invalidation names them here.
export const printerKeys = {
  all: ['printers'] as const,
  available: ['printers', 'available'] as const,
  saved: ['printers', 'saved'] as const,
};

export const useSavedPrinters = () => useQuery({ queryKey: printerKeys.saved, queryFn: printersApi.list });

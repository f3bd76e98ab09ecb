// Local backups of the shop's data and of the extension store.
import { download, request, upload } from './request';

export type BackupScope = 'data' | 'extensions';

export interface Backup {
  id: string;
  path: string;
  sizeBytes: number;
  status: string;
  error?: string;
  startedAt: number;
  finishedAt: number | null;
  kind: string;
  createdAt: number;
  scope: string;
  note?: string;
  fileMissing?: boolean; // a good copy whose file is no longer on disk
  unreadable?: string; // why a good copy's file, still there, cannot be read
}

export interface RestoreReport {
  importedExtensions: {
    id: string;
    name: string;
    packageImported: boolean;
    keysImported: number;
    keysDiscarded: number;
  }[];
}

export interface ExtensionRestoreReport {
  entityDatabases: { extensionId: string; bytes: number; restored: boolean; reason: string }[];
  restored: string[];
  reconciled: string[];
  created: string[];
  rejected: {
    id: string;
    name: string;
    version: string;
    currentVersion: string;
    direction: string;
    keys: number;
    reason: string;
  }[];
  needsConfirmation: boolean;
}

// Which backup an extension restore reads: a listed one, or a file sent along.
export type ExtensionSource = { backupId: string } | { file: Blob };

function extensionRestore(path: string, source: ExtensionSource, confirm: boolean) {
  const query = new URLSearchParams();
  if ('backupId' in source) query.set('backupId', source.backupId);
  if (confirm) query.set('confirm', 'true');
  const target = `${path}?${query}`;
  return 'file' in source
    ? upload<ExtensionRestoreReport>(target, source.file)
    : request<ExtensionRestoreReport>('POST', target);
}

export const backupsApi = {
  list: (scope: BackupScope) => request<Backup[]>('GET', `/api/backups?scope=${scope}`),
  create: (scope: BackupScope) => request<Backup>('POST', `/api/backups?scope=${scope}`),
  download: (b: Backup) =>
    download(`/api/backups/${encodeURIComponent(b.id)}/download`, b.path.split(/[\\/]/).pop() || 'respaldo.db'),
  restore: (file: Blob) => upload<RestoreReport>('/api/backups/restore', file),
  previewExtensions: (source: ExtensionSource) =>
    extensionRestore('/api/extension-backups/restore/preview', source, false),
  restoreExtensions: (source: ExtensionSource, confirm: boolean) =>
    extensionRestore('/api/extension-backups/restore', source, confirm),
};

// Query keys of backups: every reader and invalidation names them here.
export const backupKeys = {
  all: ['backups'] as const,
  data: ['backups', 'data'] as const,
  scope: (scope: string) => ['backups', scope] as const,
};

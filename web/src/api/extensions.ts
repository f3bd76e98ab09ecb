// Installed extensions and their administration.
import { useQuery } from '@tanstack/react-query';
import { extensionKeys } from './extensionViews';
import { request } from './request';

// A package and its text fields as one multipart form.
function sendForm<T>(method: string, path: string, fields: Record<string, string | Blob>): Promise<T> {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  return request<T>(method, path, form);
}

export interface PermissionRef {
  kind: string;
  name: string; // empty for "storage"
}

export interface Permission extends PermissionRef {
  granted: boolean;
  pending: boolean; // added by an update and not decided yet
}

export interface Delivery {
  extensionId: string;
  state: string; // "active" or "suspended"
  cursorSeq: number;
  failures: number;
  nextAttemptAt: number;
  lastError: string;
  lastErrorAt: number;
  lostEvents: number;
  updatedAt: number;
}

export interface Extension {
  id: string;
  name: string;
  version: string;
  sdk: number;
  description: string;
  manifest: unknown;
  packageSha256: string;
  enabled: boolean;
  installedAt: number;
  updatedAt: number;
  installedById: string;
  installedByName: string;
  permissions: Permission[];
  reviewPending: boolean;
  delivery: Delivery | null;
  pending: number;
  // What the check at start found wrong with its data; absent when nothing.
  problem?: string;
}

export interface PreviewPermission extends PermissionRef {
  sensitive: boolean;
  status: 'new' | 'kept';
  granted: boolean;
}

export interface FieldRef {
  entity: string;
  key: string;
  label: string;
}

export interface PreviewField {
  entity: string;
  name: string;
  key: string;
  label: string;
  type: string;
  multiple: boolean;
  change: string; // create, unchanged, link, update, convert, archive
  from: { type: string; multiple: boolean } | null;
  valid: number;
  invalid: number;
  changes: string[];
}

export interface Preview {
  mode: 'install' | 'update';
  id: string;
  name: string;
  version: string;
  description: string;
  sdk: number;
  sha256: string;
  size: number;
  manifest: unknown;
  currentVersion: string;
  permissions: PreviewPermission[];
  removed: PermissionRef[];
  fields: PreviewField[];
  fieldsReleased: FieldRef[];
}

export interface Approval {
  sha256: string;
  granted: PermissionRef[];
  enabled: boolean;
}

export interface SourceView {
  source: string;
  function: string;
  host: string;
  configured: boolean;
  granted: boolean;
  state: string;
  closedReason: string;
  lastEventId: string;
  lastMessageAt: number;
  lastError: string;
  lastErrorAt: number;
  received: number;
  dropped: number;
}

export interface LogEntry {
  id: string;
  extensionId: string;
  kind: 'audit' | 'error';
  at: number;
  actorId: string;
  actorName: string;
  what: string;
  detail: string;
}

export interface ActionEntry {
  id: string;
  extensionId: string;
  action: string;
  at: number;
  ok: boolean;
  code: string;
  eventId: string;
  idemKey: string;
  summary: unknown;
  durationMs: number;
  // How many calls the entry stands for: repeated calls count into one entry.
  calls: number;
}

export interface DeclaredField {
  entity: string;
  key: string;
  label: string;
  type: string;
  multiple: boolean;
  usedBy: number;
}

export interface DeclaredFields {
  fields: DeclaredField[];
  missing: FieldRef[];
}

export interface StorageUsage {
  entityBytes: number;
  keys: number;
  bytes: number;
  quotaKeys: number;
  quotaBytes: number;
  quotaEntityBytes: number;
}

export interface OrphanStorage {
  extensionId: string;
  entityBytes: number;
  keys: number;
  bytes: number;
  /** Entries named after its entity database that are no regular files (a link, a folder...). */
  unusualEntries?: string[];
}

export interface ExtensionSwitch {
  enabled: boolean;
  changedAt: number;
  changedById: string;
  changedByName: string;
}

export type LogKind = '' | 'audit' | 'error';

export interface UninstallOptions {
  keepData: boolean;
  deleteFields: boolean;
}

const one = (id: string) => `/api/extensions/${encodeURIComponent(id)}`;

export const extensionsApi = {
  list: () => request<Extension[]>('GET', '/api/extensions'),
  get: (id: string) => request<Extension>('GET', one(id)),
  // With `id`, the package is previewed as an update of that extension: another extension's package is refused.
  preview: (pkg: Blob, id?: string) =>
    sendForm<Preview>('POST', '/api/extensions/preview', id ? { package: pkg, id } : { package: pkg }),
  install: (pkg: Blob, approval: Approval) =>
    sendForm<Extension>('POST', '/api/extensions', { package: pkg, approval: JSON.stringify(approval) }),
  update: (id: string, pkg: Blob, sha256: string) => sendForm<Extension>('PUT', one(id), { package: pkg, sha256 }),
  uninstall: (id: string, o: UninstallOptions) =>
    request<void>('DELETE', `${one(id)}?keepData=${o.keepData}&fields=${o.deleteFields ? 'delete' : 'keep'}`),
  setEnabled: (id: string, enabled: boolean) => request<Extension>('PUT', `${one(id)}/enabled`, { enabled }),
  setPermission: (id: string, p: PermissionRef, granted: boolean) =>
    request<Extension>('PUT', `${one(id)}/permissions`, { kind: p.kind, name: p.name, granted }),
  resume: (id: string, skipFailed: boolean) => request<Extension>('POST', `${one(id)}/resume`, { skipFailed }),
  sources: (id: string) => request<SourceView[]>('GET', `${one(id)}/sources`),
  log: (id: string, kind: LogKind, limit: number) =>
    request<LogEntry[]>('GET', `${one(id)}/log?${new URLSearchParams({ kind, limit: String(limit) })}`),
  actions: (id: string, limit: number) => request<ActionEntry[]>('GET', `${one(id)}/actions?limit=${limit}`),
  fields: (id: string) => request<DeclaredFields>('GET', `${one(id)}/fields`),
  storage: (id: string) => request<StorageUsage>('GET', `${one(id)}/storage`),
  roles: (id: string) => request<{ roleIds: string[] }>('GET', `${one(id)}/roles`),
  setRoles: (id: string, roleIds: string[]) => request<void>('PUT', `${one(id)}/roles`, { roleIds }),
  orphans: () => request<OrphanStorage[]>('GET', '/api/extension-storage/orphans'),
  purgeOrphan: (id: string) => request<void>('DELETE', `/api/extension-storage/orphans/${encodeURIComponent(id)}`),
  getSwitch: () => request<ExtensionSwitch>('GET', '/api/extension-switch'),
  setSwitch: (enabled: boolean) => request<ExtensionSwitch>('PUT', '/api/extension-switch', { enabled }),
};

export const useExtensions = () => useQuery({ queryKey: extensionKeys.all, queryFn: extensionsApi.list });

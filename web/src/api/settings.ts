// The store's settings and logo, the feature switches and the program's updates.
import type { StoreConfig } from './session';
import { request, upload } from './request';

export interface StoreSettings extends Omit<StoreConfig, 'defaultCreditLimitCents'> {
  minMarginPct: number;
  defaultCreditLimitCents: number | null; // null: no limit
  backupDir: string;
  showCustomFields: boolean;
  showInstallFromFile: boolean;
}

export interface FlagInfo {
  key: string;
  module: string;
  title: string;
  help: string;
  requires: string[];
  enabled: boolean;
  effective: boolean;
  canEnable: boolean;
  canDisable: boolean;
  blockedBy: string[];
  requiredBy: string[];
}

export interface UpdateStatus {
  state: string; // "never", "up-to-date", "available" or "disabled"
  current: string;
  latest: string;
  publishedAt: string | null; // RFC 3339
  downloadUrl: string;
  checkedAt: string | null;
  lastFailed: boolean;
}

export const settingsApi = {
  config: () => request<StoreSettings>('GET', '/api/config'),
  save: (c: StoreSettings) => request<boolean>('PUT', '/api/config', c),
  setLogo: (image: Blob) => upload<{ logoVersion: number }>('/api/store-logo', image),
  removeLogo: () => request<void>('DELETE', '/api/store-logo'),
  flagCatalog: () => request<FlagInfo[]>('GET', '/api/flags/catalog'),
  setFlag: (key: string, enabled: boolean) =>
    request<FlagInfo>('PUT', `/api/flags/${encodeURIComponent(key)}`, { enabled }),
  updates: () => request<UpdateStatus>('GET', '/api/updates'),
  checkUpdates: () => request<UpdateStatus>('POST', '/api/updates/check'),
};

export function logoUrl(version: number): string {
  return `/api/store-logo?v=${version}`;
}

// Query keys of the settings screens: every reader and invalidation names them here.
export const settingsKeys = {
  flagCatalog: ['flags', 'catalog'] as const,
  updates: ['updates'] as const,
};

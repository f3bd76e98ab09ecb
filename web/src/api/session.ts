// Setup, sign-in and what the shell reads about the signed-in user and the store.
import { useQuery } from '@tanstack/react-query';
import { request } from './request';

export interface User {
  id: string;
  userName: string;
  fullName: string;
  isAdmin: boolean;
  kind: string;
  roleId: string;
  roleName: string;
}

export interface Session {
  token: string;
  expiresAt: number;
  user: User;
}

export interface SetupQuestion {
  id: string;
  text: string;
  help: string;
  flags: string[];
}

export interface SetupStatus {
  needsSetup: boolean;
  questions: SetupQuestion[];
}

export interface Profile extends User {
  role: { id: string; name: string; superAdmin: boolean } | null;
  sections: string[];
}

export interface StoreConfig {
  name: string;
  timezone: string;
  address: string;
  phone: string;
  rfc: string;
  receiptFooter: string;
  defaultCreditLimitCents: number;
  logoVersion: number;
}

export type Flags = Record<string, boolean>;

export interface UserTour {
  tourId: string;
  status: string; // "completed" or "skipped"
  version: number;
}

export interface FirstAdmin {
  answers?: Record<string, boolean>;
  userName: string;
  fullName: string;
  password: string;
}

export const sessionApi = {
  setupStatus: () => request<SetupStatus>('GET', '/api/setup'),
  createFirstAdmin: (body: FirstAdmin) => request<Session>('POST', '/api/setup', body),
  signIn: (userName: string, password: string) =>
    request<Session>('POST', '/api/auth', { user_name: userName, password }),
  signOut: () => request<boolean>('DELETE', '/api/auth'),
  profile: () => request<Profile>('GET', '/api/profile'),
  config: () => request<StoreConfig>('GET', '/api/config'),
  flags: () => request<Flags>('GET', '/api/flags'),
  tours: () => request<{ tours: UserTour[] }>('GET', '/api/profile/tours'),
  shortcuts: () => request<{ shortcuts: Record<string, string> }>('GET', '/api/profile/shortcuts'),
};

// Query keys of what the session reads: every reader and invalidation names them here.
export const sessionKeys = {
  setup: ['setup'] as const,
  profile: ['profile'] as const,
  // The store's settings, read by the shell and edited in the settings screens.
  config: ['config'] as const,
  flags: ['flags'] as const,
  shortcuts: ['shortcuts'] as const,
  tours: ['tours'] as const,
};

// The user's own keys at the counter; they change only from the profile.
export const useShortcuts = () =>
  useQuery({ queryKey: sessionKeys.shortcuts, queryFn: sessionApi.shortcuts, staleTime: Infinity });

// Users, roles and the table of sections.
import { useQuery } from '@tanstack/react-query';
import type { User } from './session';
import { request } from './request';

export interface NewUser {
  userName: string;
  fullName: string;
  isAdmin: boolean;
  roleId?: string;
  password: string;
}

export interface Section {
  key: string;
  title: string;
  area: string; // "admin" for the panel, "checkout" for the counter
  flag: string; // the feature flag the section needs, if any
}

export interface Role {
  id: string;
  name: string;
  superAdmin: boolean;
  sections: string[];
  extensions: string[];
  userCount: number;
  createdAt: number;
  updatedAt: number;
}

export interface RoleInput {
  name: string;
  sections: string[];
}

export const superAdminRole = 'super-admin';

export const usersApi = {
  list: () => request<User[]>('GET', '/api/users'),
  create: (body: NewUser) => request<void>('POST', '/api/users', body),
  update: (body: User) => request<void>('PUT', '/api/users', body),
  remove: (id: string) => request<void>('DELETE', `/api/users/${encodeURIComponent(id)}`),
  sections: () => request<Section[]>('GET', '/api/sections'),
  roles: () => request<Role[]>('GET', '/api/roles'),
  createRole: (body: RoleInput) => request<{ id: string }>('POST', '/api/roles', body),
  updateRole: (id: string, body: RoleInput) => request<void>('PUT', `/api/roles/${encodeURIComponent(id)}`, body),
  setRoleExtensions: (id: string, extensionIds: string[]) =>
    request<void>('PUT', `/api/roles/${encodeURIComponent(id)}/extensions`, { extensionIds }),
  removeRole: (id: string) => request<void>('DELETE', `/api/roles/${encodeURIComponent(id)}`),
};

// Query keys of users, roles and sections: every reader and invalidation names them here.
export const userKeys = { all: ['users'] as const };
export const roleKeys = { all: ['roles'] as const };
export const sectionKeys = { all: ['sections'] as const };

export const useRoles = () => useQuery({ queryKey: roleKeys.all, queryFn: usersApi.roles });
// The section table is fixed in the server.
export const useSections = () =>
  useQuery({ queryKey: sectionKeys.all, queryFn: usersApi.sections, staleTime: Infinity });

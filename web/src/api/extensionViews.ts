// Extension views as the page lists, opens and drives them.
import { useQuery } from '@tanstack/react-query';
import { request } from './request';

export interface ExtensionRef {
  id: string;
  name: string;
  version: string;
}

export interface AdminView {
  extensionId: string;
  extensionName: string;
  index: number;
  menu: string;
  icon: string;
  resident: boolean;
  view: string;
}

export interface WidgetSettingDef {
  key: string;
  type: string;
  label: string;
  hint?: string;
  default: unknown;
  options?: { value: string; label: string }[];
  optionsFn?: string;
  periods?: string[];
  min?: number;
  max?: number;
  step?: number;
  maxLength?: number;
  when?: { key: string; equals: unknown };
}

export interface SlotView {
  extensionId: string;
  extensionName: string;
  index: number;
  slot: 'dashboard' | 'provider' | 'link' | 'product';
  slotId: string;
  title: string;
  icon: string;
  height: string;
  description: string;
  sizes?: string[];
  defaultSize: string;
  settings?: WidgetSettingDef[];
  columnLabel: string;
  columnFn: string;
}

export interface HeaderAction {
  id: string;
  label: string;
  icon: string;
  appearance: string;
  disabled: boolean;
  hidden: boolean;
}

export interface WidgetContext {
  instance: string;
  size: string;
  settings: Record<string, unknown>;
}

export interface ViewOpen {
  url: string;
  fns: string[];
  events: string[];
  expiresAt: number;
  extension: ExtensionRef;
  title: string;
  description: string;
  actions: HeaderAction[];
  installed: Record<string, string>;
  params: Record<string, unknown>;
  widget?: WidgetContext;
}

export interface CheckoutOpen {
  url: string;
  fns: string[];
  events: string[];
  expiresAt: number;
  extension: ExtensionRef;
  title: string;
  size: string;
  sale: { read: boolean; modify: boolean };
  installed: Record<string, string>;
}

export interface MenuNode {
  kind: 'menu' | 'entry';
  id: string;
  label: string;
  icon: string;
  weight: number;
  extensionId?: string;
  index?: number;
  children?: MenuNode[];
}

export interface MenuWarning {
  menu: string;
  extensionId: string;
  attr: string;
  requested: string;
  kept: string;
}

export interface ExtensionMenu {
  items: MenuNode[];
  warnings: MenuWarning[];
}

export interface CheckoutCommand {
  extensionId: string;
  extensionName: string;
  index: number;
  id: string;
  label: string;
  icon: string;
  shortcut: string;
  kind: 'view' | 'fn';
  size: string;
  display: string;
  resident: boolean;
}

export interface FnAnswer {
  ok: true;
  output: unknown;
}

export interface WidgetOptions {
  options: { value: string; label: string }[];
  truncated: boolean;
}

const ext = (id: string) => `/api/extensions/${encodeURIComponent(id)}`;
const cmd = (id: string, command: string) =>
  `/api/checkout/extensions/${encodeURIComponent(id)}/${encodeURIComponent(command)}`;

export const viewsApi = {
  views: () => request<AdminView[]>('GET', '/api/extension-views'),
  menu: () => request<ExtensionMenu>('GET', '/api/extensions/menu'),
  slots: () => request<SlotView[]>('GET', '/api/extension-slots'),
  open: (id: string, index: number, params?: Record<string, unknown>, widget?: Partial<WidgetContext>) =>
    request<ViewOpen>('POST', `${ext(id)}/views/${index}/open`, {
      ...(params ? { params } : {}),
      ...(widget ? { widget } : {}),
    }),
  invoke: (id: string, view: number, fn: string, data: unknown) =>
    request<FnAnswer>('POST', `${ext(id)}/invoke`, { view, fn, data: data ?? null }),
  widgetOptions: (id: string, view: number, key: string) =>
    request<WidgetOptions>('POST', `${ext(id)}/widget-options`, { view, key }),
  commands: () => request<CheckoutCommand[]>('GET', '/api/checkout/extensions'),
  checkoutMenu: () => request<ExtensionMenu>('GET', '/api/checkout/extensions/menu'),
  openCommand: (id: string, command: string) => request<CheckoutOpen>('POST', `${cmd(id, command)}/open`),
  runCommand: (id: string, command: string, data: unknown, sale: unknown) =>
    request<FnAnswer>('POST', `${cmd(id, command)}/run`, { data: data ?? null, sale }),
  invokeCommand: (id: string, command: string, fn: string, data: unknown) =>
    request<FnAnswer>('POST', `${cmd(id, command)}/invoke`, { fn, data: data ?? null }),
};

// Query keys of extensions and their views: every reader and invalidation names them here.
export const extensionKeys = {
  all: ['extensions'] as const,
  detail: (id: string) => ['extensions', 'one', id] as const,
  actions: (id: string, limit: number) => ['extensions', 'actions', id, limit] as const,
  log: (id: string, kind: unknown, limit: number) => ['extensions', 'log', id, kind, limit] as const,
  fields: (id: string) => ['extensions', 'fields', id] as const,
  roles: (id: string) => ['extensions', 'roles', id] as const,
  sources: (id: string) => ['extensions', 'sources', id] as const,
  storage: (id: string) => ['extensions', 'storage', id] as const,
  menu: ['extensions', 'menu'] as const,
  orphans: ['extensions', 'orphans'] as const,
  switch: ['extensions', 'switch'] as const,
  slots: ['extensions', 'slots'] as const,
  views: ['extensions', 'views'] as const,
  checkoutCommands: ['extensions', 'checkout-commands'] as const,
  checkoutMenu: ['extensions', 'checkout-menu'] as const,
  columns: (columns: string, key: unknown) => ['extensions', 'columns', columns, key] as const,
  widgetOptions: (extensionId: string, index: number, key: string) =>
    ['extensions', 'widget-options', extensionId, index, key] as const,
};

// Read by the screens and fetched by the frame host on demand.
export const slotsQuery = { queryKey: extensionKeys.slots, queryFn: viewsApi.slots, staleTime: 60_000 };
export const viewsQuery = { queryKey: extensionKeys.views, queryFn: viewsApi.views, staleTime: 60_000 };

export const useExtensionMenu = () =>
  useQuery({ queryKey: extensionKeys.menu, queryFn: viewsApi.menu, staleTime: 60_000 });

// Custom fields: the definitions of an entity and the values records carry.
import { request } from './request';

export interface FieldValue {
  fieldId: string;
  value: string;
}

export interface FieldOption {
  value: string;
  label: string;
}

export type FieldType = 'text' | 'number' | 'date' | 'boolean' | 'two_options' | 'list';

export interface FieldDef {
  id: string;
  entity: string;
  key: string;
  label: string;
  type: FieldType;
  config?: { multiple?: boolean; options: FieldOption[] | null; next: number } | null;
  position: number;
  declaredBy: string;
  usedBy: number;
}

export interface NewField {
  label: string;
  type: FieldType;
  multiple?: boolean;
  options?: FieldOption[];
}

export const fieldTypeLabels: Record<FieldType, string> = {
  text: 'Texto',
  number: 'Número',
  date: 'Fecha',
  boolean: 'Sí o no',
  two_options: 'Dos opciones',
  list: 'Lista',
};

const e = encodeURIComponent;

export const fieldsApi = {
  list: (entity: string) => request<FieldDef[]>('GET', `/api/fields/${e(entity)}`),
  create: (entity: string, f: NewField) => request<FieldDef>('POST', `/api/fields/${e(entity)}`, f),
  rewrite: (entity: string, fields: { id: string; label: string; options?: FieldOption[] }[]) =>
    request<void>('PUT', `/api/fields/${e(entity)}`, fields),
  remove: (entity: string, fieldId: string) => request<void>('DELETE', `/api/fields/${e(entity)}/${e(fieldId)}`),
};

// Query keys of custom fields: every reader and invalidation names them here.
export const fieldKeys = { entity: (entity: string) => ['fields', entity] as const };

import {
  Badge,
  Button,
  Checkbox,
  Group,
  Modal,
  MultiSelect,
  Select,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
} from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { fieldTypeLabels, fieldsApi, type FieldDef, type FieldType, type FieldValue, fieldKeys } from '../api/fields';
import { Loaded } from './Loaded';
import { Problem } from './Problem';
import { TableCard } from './TableCard';
import { RowActions } from './RowActions';
import { FormActions } from './FormActions';
import { NameInput } from './NameInput';

export function useFieldDefs(entity: string) {
  return useQuery({ queryKey: fieldKeys.entity(entity), queryFn: () => fieldsApi.list(entity) });
}

function optionsOf(def: FieldDef) {
  return (def.config?.options ?? []).map((o) => ({ value: o.value, label: o.label }));
}

// The inputs of an entity's custom fields, editing a record's values. Only the
// values of the fields shown are sent back, so nothing else is touched.
export function FieldInputs({
  defs,
  values,
  onChange,
}: {
  defs: FieldDef[];
  values: FieldValue[];
  onChange: (values: FieldValue[]) => void;
}) {
  const valueOf = (id: string) => values.find((v) => v.fieldId === id)?.value ?? '';
  const set = (fieldId: string, value: string) =>
    onChange([...values.filter((v) => v.fieldId !== fieldId), { fieldId, value }]);
  return (
    <>
      {defs.map((def) => {
        const value = valueOf(def.id);
        switch (def.type) {
          case 'boolean':
            return (
              <Checkbox
                key={def.id}
                label={def.label}
                checked={value === 'true'}
                onChange={(e) => set(def.id, e.currentTarget.checked ? 'true' : 'false')}
              />
            );
          case 'two_options':
          case 'list':
            if (def.config?.multiple) {
              let picked: string[];
              try {
                picked = value ? (JSON.parse(value) as string[]) : [];
              } catch {
                picked = [];
              }
              return (
                <MultiSelect
                  key={def.id}
                  label={def.label}
                  data={optionsOf(def)}
                  value={picked}
                  onChange={(v) => set(def.id, v.length ? JSON.stringify(v) : '')}
                  clearable
                />
              );
            }
            return (
              <Select
                key={def.id}
                label={def.label}
                data={optionsOf(def)}
                value={value || (def.type === 'two_options' ? (def.config?.options?.[0]?.value ?? null) : null)}
                onChange={(v) => set(def.id, v ?? '')}
                clearable={def.type === 'list'}
              />
            );
          case 'text':
            return (
              <NameInput key={def.id} label={def.label} kind="text" value={value} onChange={(v) => set(def.id, v)} />
            );
          default:
            return (
              <TextInput
                key={def.id}
                label={def.label}
                type={def.type === 'date' ? 'date' : 'text'}
                inputMode={def.type === 'number' ? 'decimal' : undefined}
                value={value}
                onChange={(e) => set(def.id, e.currentTarget.value)}
              />
            );
        }
      })}
    </>
  );
}

// The custom fields of an entity: add, rename, change options, delete.
export function FieldDefinitions({ entity }: { entity: string }) {
  const defs = useFieldDefs(entity);
  const client = useQueryClient();
  const [editing, setEditing] = useState<FieldDef | 'new' | null>(null);
  const remove = useMutation({
    mutationFn: (id: string) => fieldsApi.remove(entity, id),
    onSuccess: () => client.invalidateQueries({ queryKey: fieldKeys.entity(entity) }),
  });
  return (
    <Stack>
      <Group justify="space-between">
        <Text c="dimmed" size="sm">
          Datos propios que la tienda quiere guardar además de los de siempre.
        </Text>
        <Button onClick={() => setEditing('new')}>Nuevo campo</Button>
      </Group>
      {remove.isError && <Problem error={remove.error} />}
      <Loaded query={defs} empty={(d) => (d.length ? undefined : 'Todavía no hay campos personalizados.')}>
        {(rows) => (
          <TableCard aria-label="Campos personalizados">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Nombre</Table.Th>
                <Table.Th>Tipo</Table.Th>
                <Table.Th ta="right">En uso</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((f) => (
                <Table.Tr key={f.id}>
                  <Table.Td>
                    {f.label} {f.declaredBy && <Badge size="xs">{f.declaredBy}</Badge>}
                  </Table.Td>
                  <Table.Td>
                    {fieldTypeLabels[f.type] ?? f.type}
                    {f.config?.multiple ? ' (varias)' : ''}
                  </Table.Td>
                  <Table.Td ta="right">{f.usedBy}</Table.Td>
                  <Table.Td>
                    {!f.declaredBy && (
                      <RowActions
                        name={f.label}
                        what="el campo"
                        onEdit={() => setEditing(f)}
                        onDelete={() => remove.mutate(f.id)}
                      />
                    )}
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </TableCard>
        )}
      </Loaded>
      {editing && (
        <FieldForm
          entity={entity}
          field={editing === 'new' ? undefined : editing}
          all={defs.data ?? []}
          onClose={() => setEditing(null)}
        />
      )}
    </Stack>
  );
}

function FieldForm({
  entity,
  field,
  all,
  onClose,
}: {
  entity: string;
  field?: FieldDef;
  all: FieldDef[];
  onClose: () => void;
}) {
  const client = useQueryClient();
  const [label, setLabel] = useState(field?.label ?? '');
  const [type, setType] = useState<FieldType>(field?.type ?? 'text');
  const [multiple, setMultiple] = useState(field?.config?.multiple ?? false);
  // One option per line; an edit keeps the values of the options it keeps.
  const [options, setOptions] = useState((field?.config?.options ?? []).map((o) => o.label).join('\n'));
  const withOptions = type === 'list' || type === 'two_options';
  const optionList = () => {
    const labels = options
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean);
    const was = field?.config?.options ?? [];
    // Two options keep their values by place (records hold them); a list's
    // options keep theirs by label, and new ones get theirs from the server.
    // A label kept goes back as stored, so the server does not judge it again.
    return labels.map((l, i) => {
      const kept = type === 'two_options' ? was[i] : was.find((o) => o.label.trim() === l);
      return kept?.label.trim() === l
        ? { value: kept.value, label: kept.label }
        : { value: kept?.value ?? '', label: l };
    });
  };
  const save = useMutation({
    mutationFn: async () => {
      const opts = withOptions ? optionList() : undefined;
      if (!field)
        return void (await fieldsApi.create(entity, {
          label: label.trim(),
          type,
          multiple: type === 'list' && multiple,
          options: opts,
        }));
      await fieldsApi.rewrite(
        entity,
        all
          .filter((f) => !f.declaredBy)
          .map((f) =>
            f.id === field.id
              ? { id: f.id, label, options: opts }
              : { id: f.id, label: f.label, options: f.config?.options ?? undefined },
          ),
      );
    },
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: fieldKeys.entity(entity) });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  return (
    <Modal opened onClose={onClose} title={field ? 'Editar campo' : 'Nuevo campo'}>
      <form onSubmit={submit}>
        <Stack>
          <NameInput label="Nombre" data-autofocus value={label} onChange={setLabel} />
          <Select
            label="Tipo"
            disabled={!!field}
            allowDeselect={false}
            data={Object.entries(fieldTypeLabels).map(([value, l]) => ({ value, label: l }))}
            value={type}
            onChange={(v) => v && setType(v as FieldType)}
          />
          {type === 'list' && !field && (
            <Checkbox
              label="Admite varias opciones"
              checked={multiple}
              onChange={(e) => setMultiple(e.currentTarget.checked)}
            />
          )}
          {withOptions && (
            <Textarea
              autosize
              minRows={3}
              label="Opciones"
              description={type === 'two_options' ? 'Dos renglones: la primera es la de omisión.' : 'Una por renglón.'}
              value={options}
              onChange={(e) => setOptions(e.currentTarget.value)}
            />
          )}
          {save.isError && <Problem error={save.error} />}
          <FormActions onClose={onClose} disabled={label.trim() === ''} saving={save.isPending} />
        </Stack>
      </form>
    </Modal>
  );
}

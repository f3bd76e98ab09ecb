import { Modal, NumberInput, SimpleGrid, Stack, TextInput, Textarea } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import type { FieldValue } from '../../api/fields';
import { providersApi, type Provider, providerKeys } from '../../api/providers';
import { FieldInputs, useFieldDefs } from '../../components/Fields';
import { FormActions } from '../../components/FormActions';
import { Problem } from '../../components/Problem';
import { NameInput } from '../../components/NameInput';

// A new provider, or the changes to one; `onSaved` hears the name saved,
// since the server answers a new one without its id.
export function ProviderForm({
  provider,
  onClose,
  onSaved,
}: {
  provider?: Provider;
  onClose: () => void;
  onSaved?: (name: string) => void;
}) {
  const client = useQueryClient();
  const defs = useFieldDefs('provider');
  const [form, setForm] = useState({
    name: provider?.name ?? '',
    phone: provider?.phone ?? '',
    email: provider?.email ?? '',
    rfc: provider?.rfc ?? '',
    legalName: provider?.legalName ?? '',
    note: provider?.note ?? '',
    creditDays: provider?.creditDays ?? 0,
  });
  const [fields, setFields] = useState<FieldValue[]>(provider?.fields ?? []);
  const set = (key: keyof typeof form) => (e: { currentTarget: { value: string } }) =>
    setForm({ ...form, [key]: e.currentTarget.value });
  const save = useMutation({
    mutationFn: () => {
      const body = { ...form, name: form.name.trim(), rfc: form.rfc.trim().toUpperCase(), fields };
      return provider ? providersApi.update({ ...body, id: provider.id }) : providersApi.create(body);
    },
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: providerKeys.all });
      onSaved?.(form.name.trim());
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  return (
    <Modal opened onClose={onClose} title={provider ? 'Editar proveedor' : 'Nuevo proveedor'}>
      <form onSubmit={submit}>
        <Stack>
          <NameInput
            label="Nombre"
            data-autofocus
            required
            value={form.name}
            onChange={(name) => setForm({ ...form, name })}
          />
          <SimpleGrid cols={{ base: 1, xs: 2 }}>
            <TextInput label="Teléfono" required inputMode="tel" value={form.phone} onChange={set('phone')} />
            <TextInput label="Correo" type="email" value={form.email} onChange={set('email')} />
            <TextInput label="RFC" value={form.rfc} onChange={set('rfc')} />
            <NumberInput
              label="Días de crédito"
              min={0}
              allowDecimal={false}
              value={form.creditDays}
              onChange={(v) => setForm({ ...form, creditDays: typeof v === 'number' ? v : 0 })}
            />
          </SimpleGrid>
          <NameInput
            label="Razón social"
            value={form.legalName}
            onChange={(legalName) => setForm({ ...form, legalName })}
          />
          <Textarea label="Nota" autosize minRows={1} value={form.note} onChange={set('note')} />
          {defs.data && defs.data.length > 0 && <FieldInputs defs={defs.data} values={fields} onChange={setFields} />}
          {save.isError && <Problem error={save.error} />}
          <FormActions
            onClose={onClose}
            disabled={form.name.trim() === '' || form.phone.trim() === ''}
            saving={save.isPending}
          />
        </Stack>
      </form>
    </Modal>
  );
}

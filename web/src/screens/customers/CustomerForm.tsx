import { Button, Checkbox, Group, Modal, Stack, TextInput, Textarea } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { customersApi, type Customer, customerKeys } from '../../api/customers';
import { MoneyInput } from '../../components/MoneyInput';
import { Problem } from '../../components/Problem';
import { NameInput } from '../../components/NameInput';

// A new customer, or the changes to one.
export function CustomerForm({ customer, onClose }: { customer?: Customer; onClose: () => void }) {
  const client = useQueryClient();
  const [name, setName] = useState(customer?.name ?? '');
  const [phone, setPhone] = useState(customer?.phone ?? '');
  const [note, setNote] = useState(customer?.note ?? '');
  const [unlimited, setUnlimited] = useState(customer ? customer.creditLimitCents === null : false);
  const [limit, setLimit] = useState(
    customer?.creditLimitCents != null ? (customer.creditLimitCents / 100).toFixed(2) : '',
  );
  const [limitCents, setLimitCents] = useState<number | undefined>(customer?.creditLimitCents ?? undefined);

  const save = useMutation({
    mutationFn: () => {
      const body = {
        name: name.trim(),
        phone: phone.trim(),
        note: note.trim(),
        unlimited,
        // Left empty, a new customer takes the store's default limit.
        creditLimitCents: unlimited || limit.trim() === '' ? undefined : limitCents,
      };
      return customer ? customersApi.update({ ...body, id: customer.id }) : customersApi.create(body);
    },
    onSuccess: (saved) => {
      client.setQueryData(customerKeys.detail(saved.id), saved);
      void client.invalidateQueries({ queryKey: customerKeys.all });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };

  return (
    <Modal opened onClose={onClose} title={customer ? 'Editar cliente' : 'Nuevo cliente'}>
      <form onSubmit={submit}>
        <Stack>
          <NameInput label="Nombre" data-autofocus value={name} onChange={setName} />
          <TextInput label="Teléfono" inputMode="tel" value={phone} onChange={(e) => setPhone(e.currentTarget.value)} />
          <Textarea label="Nota" autosize minRows={2} value={note} onChange={(e) => setNote(e.currentTarget.value)} />
          <Checkbox
            label="Crédito sin límite"
            checked={unlimited}
            onChange={(e) => setUnlimited(e.currentTarget.checked)}
          />
          {!unlimited && (
            <MoneyInput
              label="Límite de crédito"
              description="0 para no dar crédito; vacío toma el límite de la tienda."
              value={limit}
              onChange={(t, c) => (setLimit(t), setLimitCents(c))}
            />
          )}
          {save.isError && <Problem error={save.error} />}
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancelar
            </Button>
            <Button type="submit" disabled={name.trim() === ''} loading={save.isPending}>
              Guardar
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

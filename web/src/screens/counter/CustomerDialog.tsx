import { Button, Group, Modal, Stack, Table, Text, TextInput } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { useMutation } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { customersApi, type Customer, useCustomerList } from '../../api/customers';
import { Problem } from '../../components/Problem';
import { balanceText } from '../../components/customerText';

// Finds a customer for the sale, or registers a new one on the spot.
export function CustomerDialog({ onPick, onClose }: { onPick: (c: Customer) => void; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [debounced] = useDebouncedValue(query.trim(), 150);
  const [creating, setCreating] = useState(false);
  const [phone, setPhone] = useState('');
  const list = useCustomerList(debounced, false);
  const create = useMutation({
    mutationFn: () => customersApi.create({ name: query.trim(), phone: phone.trim(), note: '' }),
    onSuccess: onPick,
  });

  function submitNew(e: FormEvent) {
    e.preventDefault();
    create.mutate();
  }

  const rows = list.data ?? [];
  return (
    <Modal opened onClose={onClose} title="Cliente de la venta" size="lg">
      <Stack>
        <TextInput
          label="Buscar cliente"
          placeholder="Nombre o teléfono"
          data-autofocus
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && rows.length === 1) onPick(rows[0]);
          }}
        />
        {list.isError && <Problem error={list.error} retry={() => list.refetch()} />}
        <div style={{ overflowX: 'auto' }}>
          <Table highlightOnHover aria-label="Clientes">
            <Table.Tbody>
              {rows.slice(0, 50).map((c) => (
                <Table.Tr key={c.id} style={{ cursor: 'pointer' }} onClick={() => onPick(c)}>
                  <Table.Td>
                    <Text fw={500}>{c.name}</Text>
                    <Text size="xs" c="dimmed">
                      {c.phone}
                    </Text>
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {balanceText(c)}
                  </Table.Td>
                  <Table.Td ta="right">
                    <Button size="compact-sm" variant="light" onClick={() => onPick(c)}>
                      Elegir
                    </Button>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </div>
        {list.isSuccess && rows.length === 0 && (
          <Text c="dimmed" size="sm">
            Ningún cliente coincide.
          </Text>
        )}
        {creating ? (
          <form onSubmit={submitNew}>
            <Stack gap="xs">
              <Text size="sm">Nuevo cliente: {query.trim() || '(escribe el nombre arriba)'}</Text>
              <TextInput
                label="Teléfono"
                inputMode="tel"
                value={phone}
                onChange={(e) => setPhone(e.currentTarget.value)}
              />
              {create.isError && <Problem error={create.error} />}
              <Group justify="flex-end">
                <Button type="submit" disabled={query.trim() === ''} loading={create.isPending}>
                  Registrar y elegir
                </Button>
              </Group>
            </Stack>
          </form>
        ) : (
          <Button variant="subtle" onClick={() => setCreating(true)}>
            Registrar un cliente nuevo
          </Button>
        )}
      </Stack>
    </Modal>
  );
}

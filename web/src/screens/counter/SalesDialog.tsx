import { Badge, Button, Modal, Table } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { paymentLabel, salesApi, saleKeys } from '../../api/sales';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { formatDateTime } from '../../format/dates';
import { formatMoney } from '../../format/units';
import { SaleDetail } from './SaleDetail';

export function SalesDialog({ onClose }: { onClose: () => void }) {
  const { config } = useShell();
  const sales = useQuery({ queryKey: saleKeys.mine, queryFn: salesApi.history });
  const [chosenId, setChosenId] = useState<string | null>(null);
  const chosen = sales.data?.find((s) => s.id === chosenId) ?? null; // fresh after a return
  // Back from a sale, the keyboard is on the sale just seen.
  const seen = useRef<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (chosenId || !seen.current) return;
    list.current?.querySelector<HTMLButtonElement>(`[data-sale="${seen.current}"]`)?.focus();
  }, [chosenId]);

  return (
    <Modal opened onClose={onClose} title={chosen ? `Venta ${chosen.folio}` : 'Ventas del turno'} size="xl">
      {chosen ? (
        <SaleDetail
          sale={chosen}
          onBack={() => {
            seen.current = chosen.id;
            setChosenId(null);
          }}
        />
      ) : (
        <Loaded query={sales} empty={(rows) => (rows.length === 0 ? 'Todavía no hay ventas.' : undefined)}>
          {(rows) => (
            <div style={{ overflowX: 'auto' }} ref={list}>
              <Table highlightOnHover aria-label="Ventas">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Folio</Table.Th>
                    <Table.Th>Hora</Table.Th>
                    <Table.Th>Pago</Table.Th>
                    <Table.Th ta="right">Total</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {[...rows].reverse().map((s) => (
                    <Table.Tr key={s.id}>
                      <Table.Td>{s.folio}</Table.Td>
                      <Table.Td>{formatDateTime(s.createdAt, config.timezone)}</Table.Td>
                      <Table.Td>
                        {paymentLabel(s.paymentMethod)}{' '}
                        {s.voidedAt && (
                          <Badge color="red" size="xs">
                            Anulada
                          </Badge>
                        )}
                      </Table.Td>
                      <Table.Td ta="right" ff="monospace">
                        {formatMoney(s.totalCents)}
                      </Table.Td>
                      <Table.Td ta="right">
                        <Button size="compact-sm" variant="light" data-sale={s.id} onClick={() => setChosenId(s.id)}>
                          Ver
                        </Button>
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </div>
          )}
        </Loaded>
      )}
    </Modal>
  );
}

import { printerKeys } from '../api/printers';
import { Button, Menu } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { ApiError } from '../api/request';
import { salesApi, type Printer } from '../api/sales';
import { messageOf } from './Problem';
import { printHtml, ticketHtml, type Row } from './printing';

// The receipt printers of the server; none when it has no printing service.
export function usePrinters() {
  return useQuery({
    queryKey: printerKeys.all,
    queryFn: async (): Promise<Printer[]> => {
      try {
        return (await salesApi.printers()) ?? [];
      } catch (err) {
        if (err instanceof ApiError && err.code === 'printing-unavailable') return [];
        throw err;
      }
    },
    staleTime: 5 * 60_000,
  });
}

interface Props {
  label?: string;
  title: string; // of the browser's print
  rows: () => Promise<Row[]>; // the document, for the browser
  onPrinter?: (printerId: string) => Promise<void>; // printing on a receipt printer
  size?: string;
}

// Prints on one of the store's receipt printers, or from the browser.
export function PrintMenu({ label = 'Imprimir', title, rows, onPrinter, size = 'sm' }: Props) {
  const printers = usePrinters();
  const [busy, setBusy] = useState(false);

  async function run(job: () => Promise<void>) {
    setBusy(true);
    try {
      await job();
    } catch (err) {
      notifications.show({ color: 'red', title: 'No se pudo imprimir', message: messageOf(err) });
    } finally {
      setBusy(false);
    }
  }

  const browser = () => run(async () => printHtml(ticketHtml(title, await rows())));
  const list = onPrinter ? (printers.data ?? []) : [];
  if (list.length === 0) {
    return (
      <Button size={size} variant="default" loading={busy} onClick={browser}>
        {label}
      </Button>
    );
  }
  return (
    <Menu position="bottom-end">
      <Menu.Target>
        <Button size={size} variant="default" loading={busy}>
          {label}
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        {list.map((p) => (
          <Menu.Item
            key={p.id}
            onClick={() =>
              run(async () => {
                await onPrinter!(p.id);
                notifications.show({ message: `Enviado a ${p.name}.` });
              })
            }
          >
            {p.name}
          </Menu.Item>
        ))}
        <Menu.Divider />
        <Menu.Item onClick={browser}>Desde el navegador</Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

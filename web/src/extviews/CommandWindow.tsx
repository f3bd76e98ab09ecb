// A checkout command's view in a window over the till.
import { Modal } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { viewsApi, type CheckoutCommand, type CheckoutOpen } from '../api/extensionViews';
import { applyToSale, type CommandBarProps } from './CommandBar';
import type { ViewHost } from './host';
import { saleOf, type SaleState } from './saleOps';
import { ViewFrame } from './ViewFrame';

const sizes: Record<string, string> = { sm: 'sm', md: 'md', lg: 'lg', xl: 'xl', full: '100%' };

export default function CommandWindow({
  command,
  sale,
  props,
  onMark,
  onClose,
}: {
  command: CheckoutCommand;
  sale: () => SaleState;
  props: CommandBarProps;
  onMark: (m: { badge?: string | null; enabled?: boolean }) => void;
  onClose: () => void;
}) {
  const host = useRef<ViewHost | null>(null);
  const [perm, setPerm] = useState({ read: false, modify: false });
  const origin = { extension: command.extensionId, command: command.id };

  // Views that may read the sale hear of every change to it.
  useEffect(() => {
    if (perm.read) host.current?.notify('sale.changed', saleOf({ lines: props.lines, customer: props.customer }));
  }, [props.lines, props.customer, perm.read]);

  const close = async () => {
    await host.current?.closing();
    onClose();
  };
  return (
    <Modal opened onClose={() => void close()} title={command.label} size={sizes[command.size] ?? 'lg'}>
      <ViewFrame<CheckoutOpen>
        title={command.label}
        open={() => viewsApi.openCommand(command.extensionId, command.id)}
        onOpened={(o) => setPerm(o.sale)}
        onHost={(h) => (host.current = h)}
        command={command.id}
        height={command.size === 'sm' ? 320 : 480}
        screen={{ kind: 'checkout', page: false, closable: true, command: true, sale: perm }}
        handlers={{
          invoke: async (fn, data) => (await viewsApi.invokeCommand(command.extensionId, command.id, fn, data)).output,
          close: () => onClose(),
          saleGet: () => saleOf(sale()),
          saleApply: (ops) => applyToSale(sale, props, ops, origin),
          setBadge: (badge) => onMark({ badge }),
          setEnabled: (enabled) => onMark({ enabled }),
        }}
      />
    </Modal>
  );
}

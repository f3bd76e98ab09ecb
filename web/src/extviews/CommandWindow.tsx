// A checkout command's view: in a window over the till, or in a panel beside
// the sale.
import { ActionIcon, Group, Modal, Paper, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { viewsApi, type CheckoutCommand, type CheckoutOpen } from '../api/extensionViews';
import { applyToSale, type CommandBarProps } from './commandSale';
import type { ViewHost } from './host';
import { ExtIcon } from './icons';
import { saleOf, type SaleState } from './saleOps';
import { ViewFrame } from './ViewFrame';

const sizes: Record<string, string> = { sm: 'sm', md: 'md', lg: 'lg', xl: 'xl', full: '100%' };
const heights: Record<string, number> = { sm: 320, md: 480, lg: 640 };

export interface CommandViewProps {
  command: CheckoutCommand;
  sale: () => SaleState;
  props: CommandBarProps;
  onMark: (m: { badge?: string | null; enabled?: boolean }) => void;
  onClose: () => void;
}

function CommandView({
  command,
  sale,
  props,
  onMark,
  onClose,
  onHost,
  height,
  visible = true,
}: CommandViewProps & { onHost: (h: ViewHost | null) => void; height: number; visible?: boolean }) {
  const host = useRef<ViewHost | null>(null);
  const [perm, setPerm] = useState({ read: false, modify: false });
  const origin = { extension: command.extensionId, command: command.id };

  // Views that may read the sale hear of every change to it, hidden ones too.
  useEffect(() => {
    if (perm.read) host.current?.notify('sale.changed', saleOf({ lines: props.lines, customer: props.customer }));
  }, [props.lines, props.customer, perm.read]);

  return (
    <ViewFrame<CheckoutOpen>
      title={command.label}
      open={() => viewsApi.openCommand(command.extensionId, command.id)}
      onOpened={(o) => setPerm(o.sale)}
      onHost={(h) => {
        host.current = h;
        onHost(h);
      }}
      command={command.id}
      height={height}
      visible={visible}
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
  );
}

export default function CommandWindow(p: CommandViewProps) {
  const host = useRef<ViewHost | null>(null);
  const close = async () => {
    await host.current?.closing();
    p.onClose();
  };
  return (
    <Modal
      opened
      onClose={() => void close()}
      title={
        <Group gap={6} wrap="nowrap">
          <ExtIcon name={p.command.icon} />
          {p.command.label}
        </Group>
      }
      size={sizes[p.command.size] ?? 'lg'}
    >
      <CommandView {...p} onHost={(h) => (host.current = h)} height={p.command.size === 'sm' ? 320 : 480} />
    </Modal>
  );
}

// A panel beside the sale. Closing asks the bar, which hides a resident panel
// and unloads any other, telling its view when the person closed it.
export function CommandPanel({
  onDismiss,
  ...p
}: CommandViewProps & { visible: boolean; onHost: (h: ViewHost | null) => void; onDismiss: () => void }) {
  return (
    <Paper
      withBorder
      p="xs"
      mt="xs"
      style={p.visible ? undefined : { display: 'none' }}
      component="section"
      aria-label={p.command.label}
      data-panel={`${p.command.extensionId}:${p.command.id}`}
    >
      <Group justify="space-between" wrap="nowrap" mb={4}>
        <Group gap={6} wrap="nowrap">
          <ExtIcon name={p.command.icon} />
          <Text size="sm" fw={600}>
            {p.command.label}
          </Text>
        </Group>
        <ActionIcon variant="subtle" color="gray" aria-label={`Cerrar ${p.command.label}`} onClick={onDismiss}>
          ×
        </ActionIcon>
      </Group>
      <CommandView {...p} height={heights[p.command.size] ?? 480} />
    </Paper>
  );
}

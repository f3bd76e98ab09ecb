// Extension views placed on the page's own screens: a tab of a product or a
// provider, and the views a kardex row or a restock order links to.
import { Button } from '@mantine/core';
import { useState } from 'react';
import { viewsApi, type SlotView } from '../api/extensionViews';
import { LinkDialog, ViewFrame } from './ViewFrame';

export default function SlotFrame({ slot, params }: { slot: SlotView; params: Record<string, unknown> }) {
  return (
    <ViewFrame
      title={slot.title}
      open={() => viewsApi.open(slot.extensionId, slot.index, params)}
      screen={{ kind: 'admin', page: false, closable: false, command: false, sale: { read: false, modify: false } }}
      handlers={{ invoke: async (fn, data) => (await viewsApi.invoke(slot.extensionId, slot.index, fn, data)).output }}
    />
  );
}

// Opens the view that serves a link kind, over the current screen.
export function LinkButton({
  slot,
  params,
  label,
}: {
  slot: SlotView;
  params: Record<string, unknown>;
  label: string;
}) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button size="compact-xs" variant="subtle" onClick={() => setOpen(true)}>
        {label}
      </Button>
      {open && <LinkDialog slot={slot} params={params} onClose={() => setOpen(false)} />}
    </>
  );
}

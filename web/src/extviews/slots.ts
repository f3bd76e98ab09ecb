// Which extension views the page's own screens place, and where. Small on
// purpose: the screens import it directly, the frame host loads on demand.
import { useQuery } from '@tanstack/react-query';
import { lazy } from 'react';
import { extensionKeys, slotsQuery, viewsApi, type SlotView } from '../api/extensionViews';

export function useSlotViews(slot: SlotView['slot'], enabled = true): SlotView[] {
  const slots = useQuery({ ...slotsQuery, enabled });
  return (slots.data ?? []).filter((s) => s.slot === slot);
}

export const SlotFrame = lazy(() => import('./SlotFrame'));
export const LinkButton = lazy(() => import('./SlotFrame').then((m) => ({ default: m.LinkButton })));

export const slotTab = (s: SlotView) => `ext:${s.extensionId}:${s.slotId}`;

export const columnBatch = 100;

// A column's values by provider id, from what the extension's function gave:
// either the map itself or the map under "values".
export function columnValues(output: unknown): Record<string, string> {
  const o =
    typeof output === 'object' && output !== null && !Array.isArray(output) ? (output as Record<string, unknown>) : {};
  const map =
    typeof o.values === 'object' && o.values !== null && !Array.isArray(o.values)
      ? (o.values as Record<string, unknown>)
      : o;
  const out: Record<string, string> = {};
  for (const [id, v] of Object.entries(map)) if (typeof v === 'string' || typeof v === 'number') out[id] = String(v);
  return out;
}

// The extensions' columns of the provider list, each filled by its function
// with the listed providers' ids, a batch at a time.
export function useProviderColumns(providerIds: string[]) {
  const columns = useSlotViews('provider').filter((s) => s.columnFn);
  const key = providerIds.join(',');
  const values = useQuery({
    queryKey: extensionKeys.columns(columns.map((c) => `${c.extensionId}/${c.index}`).join(','), key),
    enabled: columns.length > 0 && providerIds.length > 0,
    staleTime: 30_000,
    queryFn: async () =>
      Promise.all(
        columns.map(async (c) => {
          const all: Record<string, string> = {};
          for (let i = 0; i < providerIds.length; i += columnBatch) {
            const batch = providerIds.slice(i, i + columnBatch);
            Object.assign(
              all,
              columnValues((await viewsApi.invoke(c.extensionId, c.index, c.columnFn, { providerIds: batch })).output),
            );
          }
          return all;
        }),
      ),
  });
  return columns.map((c, i) => ({ slot: c, label: c.columnLabel || c.title, values: values.data?.[i] ?? {} }));
}

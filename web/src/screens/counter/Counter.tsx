import '@mantine/core/styles/Table.css';
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import '@mantine/core/styles/Combobox.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/Kbd.css';
import '@mantine/core/styles/SegmentedControl.css';
import '@mantine/core/styles/FloatingIndicator.css';
import '@mantine/core/styles/ScrollArea.css';
import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/SimpleGrid.css';
import '@mantine/core/styles/VisuallyHidden.css';
import { useQuery } from '@tanstack/react-query';
import { cashApi, cashKeys } from '../../api/cash';
import { useShell } from '../../app/shellContext';
import { Loading, Problem } from '../../components/Problem';
import { OpenShift } from './OpenShift';
import { Till } from './Till';
import { useKeptSale } from './useKeptSale';

// The counter: a till needs an open shift before it can sell.
export default function Counter() {
  const current = useQuery({ queryKey: cashKeys.current, queryFn: cashApi.current });
  // The sale lives here, so it outlasts a shift closed from the panel
  // meanwhile, and is kept for the tab, so it outlasts leaving the counter.
  const { profile } = useShell();
  const sale = useKeptSale(profile.id);
  if (current.isPending) return <Loading />;
  if (current.isError) return <Problem error={current.error} retry={() => current.refetch()} />;
  if (!current.data.session) return <OpenShift />;
  return <Till session={current.data.session} sale={sale} />;
}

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
import { useEffect, useReducer, useState } from 'react';
import { cashApi, cashKeys } from '../../api/cash';
import { customersApi } from '../../api/customers';
import { useShell } from '../../app/shellContext';
import { Loading, Problem } from '../../components/Problem';
import { cartReducer } from './cart';
import { keepSale, keptSale } from './keptSale';
import { OpenShift } from './OpenShift';
import { Till } from './Till';

// The counter: a till needs an open shift before it can sell.
export default function Counter() {
  const current = useQuery({ queryKey: cashKeys.current, queryFn: cashApi.current });
  // The sale lives here, so it outlasts a shift closed from the panel
  // meanwhile, and is kept for the tab, so it outlasts leaving the counter.
  const { profile } = useShell();
  const [kept] = useState(() => keptSale(profile.id));
  const cart = useReducer(cartReducer, kept.lines);
  const customer = useState(kept.customer);
  const [lines] = cart;
  const [buyer, setBuyer] = customer;
  useEffect(() => keepSale(profile.id, { lines, customer: buyer }), [profile.id, lines, buyer]);
  // A customer kept from before shows as the server has them now.
  useEffect(() => {
    const id = kept.customer?.id;
    if (!id) return;
    customersApi.get(id).then(
      (fresh) => setBuyer((c) => (c?.id === id ? fresh : c)),
      () => {}, // the kept figures stay; the sale is checked again when it is recorded
    );
  }, [kept, setBuyer]);
  if (current.isPending) return <Loading />;
  if (current.isError) return <Problem error={current.error} retry={() => current.refetch()} />;
  if (!current.data.session) return <OpenShift />;
  return <Till session={current.data.session} cart={cart} customer={customer} />;
}

import { Modal, Tabs } from '@mantine/core';
import type { Customer } from '../../api/customers';
import { CustomerPayment } from '../../components/CustomerPayment';
import { Statement } from '../../components/Statement';

// The chosen customer's account from the counter: take a payment, show the statement.
export function AccountDialog({
  customer,
  tab,
  onChanged,
  onClose,
}: {
  customer: Customer;
  tab: 'payment' | 'statement';
  onChanged: (c: Customer) => void;
  onClose: () => void;
}) {
  return (
    <Modal opened onClose={onClose} title={customer.name} size="xl">
      <Tabs defaultValue={tab}>
        <Tabs.List>
          <Tabs.Tab value="payment">Abono</Tabs.Tab>
          <Tabs.Tab value="statement">Estado de cuenta</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="payment" pt="md">
          <CustomerPayment customer={customer} onPaid={onChanged} />
        </Tabs.Panel>
        <Tabs.Panel value="statement" pt="md">
          <Statement customer={customer} />
        </Tabs.Panel>
      </Tabs>
    </Modal>
  );
}

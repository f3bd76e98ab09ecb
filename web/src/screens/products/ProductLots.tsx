import { useQuery } from '@tanstack/react-query';
import { lotsApi, lotKeys } from '../../api/inventory';
import type { Product } from '../../api/products';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { formatDate } from '../../format/dates';
import { formatQty } from '../../format/units';
import { LotsTable } from '../lots/LotsTable';

export function ProductLots({ product }: { product: Product }) {
  const { config } = useShell();
  const lots = useQuery({ queryKey: lotKeys.product(product.id), queryFn: () => lotsApi.ofProduct(product.id) });
  return (
    <Loaded query={lots} empty={(l) => (l?.length ? undefined : 'Este producto no tiene lotes.')}>
      {(rows) => (
        <LotsTable
          label="Lotes del producto"
          rows={rows.map((l) => ({
            id: l.id,
            href: `~/lotes/${l.id}`,
            lotCode: l.lotCode,
            expires: l.expiresAt ? formatDate(l.expiresAt, config.timezone) : 'No caduca',
            expired: l.expired,
            quantity: `${formatQty(l.remainingMilli, product.unit)} / ${formatQty(l.qtyInMilli, product.unit)}`,
            providerName: l.providerName,
          }))}
        />
      )}
    </Loaded>
  );
}

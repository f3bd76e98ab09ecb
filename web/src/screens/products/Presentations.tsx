import { Badge, Button, Checkbox, Group, Modal, SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { productsApi, type Presentation, type Product, productKeys } from '../../api/products';
import { NameInput } from '../../components/NameInput';
import { codeField, shortCodeNote } from '../../components/formScans';
import { Loaded } from '../../components/Loaded';
import { MoneyInput } from '../../components/MoneyInput';
import { Picture, PictureEditor } from '../../components/Picture';
import { Problem } from '../../components/Problem';
import { moneyText, QtyInput, qtyText } from '../../components/QtyInput';
import { formatMoney, formatQty, parseMoney, parseQty, unitLabel } from '../../format/units';
import { TableCard } from '../../components/TableCard';
import { RowActions } from '../../components/RowActions';
import { FormActions } from '../../components/FormActions';

// A product's pack sizes, each with its price, bar code and picture.
export function Presentations({ product }: { product: Product }) {
  const client = useQueryClient();
  const key = productKeys.presentations(product.id);
  const list = useQuery({ queryKey: key, queryFn: () => productsApi.presentations(product.id) });
  const [editing, setEditing] = useState<Presentation | 'new' | null>(null);
  const remove = useMutation({
    mutationFn: productsApi.removePresentation,
    onSuccess: () => client.invalidateQueries({ queryKey: productKeys.all }),
  });
  return (
    <Stack>
      <Group justify="space-between">
        <Text size="sm" c="dimmed">
          Paquetes del producto (una caja de 12, un garrafón) con su propio precio y código.
        </Text>
        <Button onClick={() => setEditing('new')}>Nueva presentación</Button>
      </Group>
      {remove.isError && <Problem error={remove.error} />}
      <Loaded query={list} empty={(rows) => (rows?.length ? undefined : 'Este producto no tiene presentaciones.')}>
        {(rows) => (
          <TableCard aria-label="Presentaciones">
            <Table.Thead>
              <Table.Tr>
                <Table.Th w={56} />
                <Table.Th>Presentación</Table.Th>
                <Table.Th ta="right">Contiene</Table.Th>
                <Table.Th ta="right">Precio</Table.Th>
                <Table.Th visibleFrom="sm">Código de barras</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((r) => (
                <Table.Tr key={r.id}>
                  <Table.Td>
                    <Picture kind="presentation-images" ownerId={r.id} version={r.imageVersion} alt={r.name} px={40} />
                  </Table.Td>
                  <Table.Td>
                    {r.name} {r.forPurchase && <Badge size="xs">Compra</Badge>}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {formatQty(r.factorMilli, product.unit)}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {formatMoney(r.priceCents)}
                  </Table.Td>
                  <Table.Td visibleFrom="sm" ff="monospace">
                    {r.barcode || '—'}
                  </Table.Td>
                  <Table.Td>
                    <RowActions
                      name={r.name}
                      what="la presentación"
                      onEdit={() => setEditing(r)}
                      onDelete={() => remove.mutate(r.id)}
                    />
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </TableCard>
        )}
      </Loaded>
      {editing && (
        <PresentationForm
          product={product}
          presentation={editing === 'new' ? undefined : (list.data?.find((r) => r.id === editing.id) ?? editing)}
          onClose={() => setEditing(null)}
        />
      )}
    </Stack>
  );
}

function PresentationForm({
  product,
  presentation: pr,
  onClose,
}: {
  product: Product;
  presentation?: Presentation;
  onClose: () => void;
}) {
  const client = useQueryClient();
  const [name, setName] = useState(pr?.name ?? '');
  const [factor, setFactor] = useState(pr ? qtyText(pr.factorMilli) : '');
  const [price, setPrice] = useState(moneyText(pr?.priceCents));
  const [barcode, setBarcode] = useState(pr?.barcode ?? '');
  const [forPurchase, setForPurchase] = useState(pr?.forPurchase ?? false);
  const refresh = () => client.invalidateQueries({ queryKey: productKeys.all });
  const save = useMutation({
    mutationFn: () => {
      const body = {
        productId: product.id,
        name: name.trim(),
        factorMilli: parseQty(factor) ?? 0,
        priceCents: parseMoney(price) ?? 0,
        barcode: barcode.trim(),
        forPurchase,
      };
      return pr ? productsApi.updatePresentation({ ...body, id: pr.id }) : productsApi.createPresentation(body);
    },
    onSuccess: () => {
      void refresh();
      const short = shortCodeNote(barcode);
      if (short) notifications.show({ color: 'orange', message: short });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  return (
    <Modal opened onClose={onClose} title={pr ? 'Editar presentación' : 'Nueva presentación'}>
      <form onSubmit={submit}>
        <Stack>
          <NameInput label="Nombre" data-autofocus value={name} onChange={setName} />
          <SimpleGrid cols={2}>
            <QtyInput label={`Contiene (${unitLabel(product.unit)})`} value={factor} onChange={setFactor} />
            <MoneyInput label="Precio" value={price} onChange={setPrice} />
          </SimpleGrid>
          <TextInput
            label="Código de barras"
            {...codeField}
            value={barcode}
            onChange={(e) => setBarcode(e.currentTarget.value)}
          />
          <Checkbox
            label="Es la presentación en que se compra"
            checked={forPurchase}
            onChange={(e) => setForPurchase(e.currentTarget.checked)}
          />
          {pr && (
            <PictureEditor
              kind="presentation-images"
              ownerId={pr.id}
              version={pr.imageVersion}
              alt={pr.name}
              onChanged={refresh}
            />
          )}
          {!pr && (
            <Text size="xs" c="dimmed">
              La foto se agrega después de guardar.
            </Text>
          )}
          {save.isError && <Problem error={save.error} />}
          <FormActions
            onClose={onClose}
            closeLabel={pr ? 'Cerrar' : 'Cancelar'}
            disabled={name.trim() === '' || parseQty(factor) === undefined || parseMoney(price) === undefined}
            saving={save.isPending}
          />
        </Stack>
      </form>
    </Modal>
  );
}

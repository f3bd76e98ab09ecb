import { Badge, Combobox, Group, Loader, Text, TextInput } from '@mantine/core';
import { formatMoney } from '../../format/units';
import { KeyHint } from './KeyHint';
import type { ScanQueue } from './useScanQueue';

// The search: a code typed or scanned and Enter, or a product picked from the matches.
export function TillSearch({ scan, hint }: { scan: ScanQueue; hint: string | undefined }) {
  const { combobox, found, query, setQuery, add, searchRef, scanning, submitCode } = scan;
  return (
    <Combobox
      store={combobox}
      onOptionSubmit={(value) => {
        const [productId, presentationId] = value.split('/');
        const product = found.find((p) => p.id === productId);
        if (product) {
          setQuery('');
          add(
            product,
            product.presentations?.find((pr) => pr.id === presentationId),
          );
        }
      }}
    >
      <Combobox.Target>
        <TextInput
          ref={searchRef}
          size="md"
          autoFocus
          aria-label="Buscar producto o escanear código"
          placeholder="Escanea o escribe para buscar"
          value={query}
          rightSectionWidth={48}
          rightSection={scanning > 0 ? <Loader size="xs" /> : <KeyHint combo={hint} />}
          onChange={(e) => {
            setQuery(e.currentTarget.value);
            combobox.openDropdown();
            combobox.resetSelectedOption();
          }}
          onFocus={() => query && combobox.openDropdown()}
          onBlur={() => combobox.closeDropdown()}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && combobox.getSelectedOptionIndex() < 0) {
              e.preventDefault();
              submitCode(e.currentTarget.value);
            } else if (e.key === 'Escape') {
              setQuery('');
            }
          }}
        />
      </Combobox.Target>
      <Combobox.Dropdown hidden={found.length === 0}>
        <Combobox.Options mah={320} style={{ overflowY: 'auto' }}>
          {found.slice(0, 30).flatMap((p) => [
            <Combobox.Option key={p.id} value={p.id}>
              <Group justify="space-between" wrap="nowrap">
                <span>
                  {p.name} {p.kind === 'kit' && <Badge size="xs">Kit</Badge>}
                  <Text span size="xs" c="dimmed" ml={6}>
                    {p.sku}
                  </Text>
                </span>
                <Text span ff="monospace" size="sm">
                  {formatMoney(p.priceCents)}
                  {p.unit !== 'piece' ? `/${p.unit}` : ''}
                </Text>
              </Group>
            </Combobox.Option>,
            ...(p.presentations ?? []).map((pr) => (
              <Combobox.Option key={`${p.id}/${pr.id}`} value={`${p.id}/${pr.id}`}>
                <Group justify="space-between" wrap="nowrap" pl="md">
                  <span>
                    {p.name} · {pr.name}
                  </span>
                  <Text span ff="monospace" size="sm">
                    {formatMoney(pr.priceCents)}
                  </Text>
                </Group>
              </Combobox.Option>
            )),
          ])}
        </Combobox.Options>
      </Combobox.Dropdown>
    </Combobox>
  );
}

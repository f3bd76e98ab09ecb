import { SimpleGrid, TextInput } from '@mantine/core';
import { denominations, type Denomination } from '../api/cash';
import { formatMoney } from '../format/units';

// Counts by bill and coin, as typed, into what the close request sends.
export function countOf(counts: Record<number, string>): {
  denominations: Denomination[];
  totalCents: number;
  invalid: boolean;
} {
  let invalid = false;
  const list: Denomination[] = [];
  for (const valueCents of denominations) {
    const text = counts[valueCents]?.trim() ?? '';
    if (text === '') continue;
    const count = Number(text);
    if (!Number.isInteger(count) || count < 0) invalid = true;
    else if (count > 0) list.push({ valueCents, count });
  }
  return { denominations: list, totalCents: list.reduce((s, d) => s + d.valueCents * d.count, 0), invalid };
}

export function DenominationCount({
  counts,
  onChange,
}: {
  counts: Record<number, string>;
  onChange: (counts: Record<number, string>) => void;
}) {
  return (
    <SimpleGrid cols={{ base: 2, sm: 3 }} spacing="xs">
      {denominations.map((value) => (
        <TextInput
          key={value}
          size="xs"
          inputMode="numeric"
          label={formatMoney(value)}
          aria-label={`Cantidad de ${formatMoney(value)}`}
          value={counts[value] ?? ''}
          onChange={(e) => onChange({ ...counts, [value]: e.currentTarget.value })}
        />
      ))}
    </SimpleGrid>
  );
}

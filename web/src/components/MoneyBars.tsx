import { Paper, Text, useComputedColorScheme } from '@mantine/core';
import { Bar, BarChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { formatMoney } from '../format/units';

export interface Bar {
  label: string;
  cents: number;
  previous?: number;
}

// Amounts of money side by side; with `previous`, a second paler bar each.
export function MoneyBars({
  title,
  bars,
  height = 220,
  currentLabel = 'Actual',
  previousLabel = 'Anterior',
}: {
  title: string;
  bars: Bar[];
  height?: number;
  currentLabel?: string;
  previousLabel?: string;
}) {
  const dark = useComputedColorScheme('light') === 'dark';
  const ink = dark ? '#c9c9c9' : '#495057';
  const compact = (cents: number) => {
    const abs = Math.abs(cents);
    const text = abs >= 100_000_00 ? `$${Math.round(abs / 100_000)}k` : `$${Math.round(abs / 100)}`;
    return cents < 0 ? `-${text}` : text;
  };
  const withPrevious = bars.some((b) => b.previous !== undefined);
  return (
    <Paper withBorder p="sm" role="figure" aria-label={title}>
      <Text fw={600} size="sm" mb="xs">
        {title}
      </Text>
      <ResponsiveContainer width="100%" height={height}>
        <BarChart data={bars} margin={{ top: 4, right: 4, bottom: 0, left: 0 }}>
          <CartesianGrid strokeDasharray="3 3" vertical={false} stroke={dark ? '#373a40' : '#dee2e6'} />
          {/* Long labels wrap rather than run into their neighbours on a phone. */}
          <XAxis
            dataKey="label"
            tick={{ fill: ink, fontSize: 11, width: 64 }}
            height={36}
            interval={bars.length <= 8 ? 0 : 'preserveStartEnd'}
          />
          <YAxis tickFormatter={compact} tick={{ fill: ink, fontSize: 12 }} width={56} />
          <Tooltip
            formatter={(v) => formatMoney(Number(v))}
            contentStyle={{ background: dark ? '#25262b' : '#fff', border: '1px solid #868e96' }}
            cursor={{ fill: dark ? '#ffffff10' : '#00000008' }}
          />
          {withPrevious && <Bar dataKey="previous" name={previousLabel} fill="#adb5bd" isAnimationActive={false} />}
          <Bar dataKey="cents" name={currentLabel} fill="#1c7ed6" isAnimationActive={false} />
        </BarChart>
      </ResponsiveContainer>
    </Paper>
  );
}

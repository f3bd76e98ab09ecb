import { TextInput, type TextInputProps } from '@mantine/core';
import { parseMoney, readMoney } from '../format/units';

interface Props extends Omit<TextInputProps, 'value' | 'onChange'> {
  value: string;
  onChange: (text: string, cents: number | undefined) => void;
}

// Money as typed ("120", "99.50"), read exactly into cents.
export function MoneyInput({ value, onChange, error, ...rest }: Props) {
  const read = readMoney(value);
  const own =
    read.error ??
    (read.cents !== undefined && parseMoney(value) === undefined ? 'El importe es demasiado grande.' : undefined);
  return (
    <TextInput
      inputMode="decimal"
      autoComplete="off"
      leftSection="$"
      value={value}
      error={error ?? own}
      onChange={(e) => onChange(e.currentTarget.value, parseMoney(e.currentTarget.value))}
      {...rest}
    />
  );
}

import { TextInput, type TextInputProps } from '@mantine/core';
import { parseMoney } from '../format/units';

interface Props extends Omit<TextInputProps, 'value' | 'onChange'> {
  value: string;
  onChange: (text: string, cents: number | undefined) => void;
}

// Money as typed ("120", "99.50"), read exactly into cents.
export function MoneyInput({ value, onChange, error, ...rest }: Props) {
  const cents = parseMoney(value);
  return (
    <TextInput
      inputMode="decimal"
      autoComplete="off"
      leftSection="$"
      value={value}
      error={
        error ?? (value.trim() !== '' && cents === undefined ? 'Escribe un importe, por ejemplo 120.50' : undefined)
      }
      onChange={(e) => onChange(e.currentTarget.value, parseMoney(e.currentTarget.value))}
      {...rest}
    />
  );
}

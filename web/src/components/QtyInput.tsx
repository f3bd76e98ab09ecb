import { TextInput, type TextInputProps } from '@mantine/core';
import { parseQty, readQty } from '../format/units';

interface Props extends Omit<TextInputProps, 'value' | 'onChange'> {
  value: string;
  onChange: (text: string, milli: number | undefined) => void;
}

// A quantity as typed ("3", "1.250"), read exactly into thousandths.
export function QtyInput({ value, onChange, error, ...rest }: Props) {
  const read = readQty(value);
  return (
    <TextInput
      inputMode="decimal"
      autoComplete="off"
      value={value}
      error={error ?? read.error}
      onChange={(e) => onChange(e.currentTarget.value, parseQty(e.currentTarget.value))}
      {...rest}
    />
  );
}

// Thousandths back into the text a person would type.
export function qtyText(milli: number): string {
  const abs = Math.abs(milli);
  const frac = abs % 1000;
  const text = `${Math.trunc(abs / 1000)}${frac ? `.${String(frac).padStart(3, '0').replace(/0+$/, '')}` : ''}`;
  return milli < 0 ? `-${text}` : text;
}

export function moneyText(cents: number | undefined | null): string {
  return cents == null ? '' : (cents / 100).toFixed(2);
}

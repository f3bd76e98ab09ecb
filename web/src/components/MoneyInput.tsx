import { TextInput, type TextInputProps } from '@mantine/core';
import { readAmount } from '../format/units';

interface Props extends Omit<TextInputProps, 'value' | 'onChange'> {
  value: string;
  onChange: (text: string, cents: number | undefined) => void;
}

// Money as typed ("120", "99.50"), read exactly into cents; none past the
// largest amount the server takes, which the field says.
export function MoneyInput({ value, onChange, error, ...rest }: Props) {
  return (
    <TextInput
      inputMode="decimal"
      data-figure="money"
      autoComplete="off"
      leftSection="$"
      value={value}
      error={error ?? readAmount(value).error}
      onChange={(e) => onChange(e.currentTarget.value, readAmount(e.currentTarget.value).cents)}
      {...rest}
    />
  );
}

import { Anchor, TextInput, type TextInputProps } from '@mantine/core';
import { faultText, nameFault, withoutFaults, type NameRule } from './nameRule';

interface Props extends Omit<TextInputProps, 'value' | 'onChange'>, NameRule {
  value: string;
  onChange: (text: string) => void;
}

// A name field that says what is wrong with the name, a stored one included,
// and corrects it at a click: characters nobody can see cannot be deleted by hand.
export function NameInput({ value, onChange, userName, error, ...rest }: Props) {
  const fault = nameFault(value, { userName });
  const own = fault && (
    <>
      {faultText[fault]}{' '}
      <Anchor component="button" type="button" size="xs" onClick={() => onChange(withoutFaults(value, { userName }))}>
        Corregir
      </Anchor>
    </>
  );
  return <TextInput value={value} error={error ?? own} onChange={(e) => onChange(e.currentTarget.value)} {...rest} />;
}

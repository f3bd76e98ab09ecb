import { Anchor, TextInput, type TextInputProps } from '@mantine/core';
import { faultText, nameFault, withoutFaults, type TextKind } from './nameRule';

interface Props extends Omit<TextInputProps, 'value' | 'onChange'> {
  value: string;
  onChange: (text: string) => void;
  // What the server judges the value as: a name (the default), a user name or a text.
  kind?: TextKind;
}

// A field that says what is wrong with a name or text, a stored one included,
// and corrects it at a click: characters nobody can see cannot be deleted by
// hand. Too long a name is the person's to shorten.
export function NameInput({ value, onChange, kind = 'name', error, ...rest }: Props) {
  const fault = nameFault(value, kind);
  const own = fault && (
    <>
      {faultText[fault]}{' '}
      {fault !== 'chars' && fault !== 'bytes' && (
        <Anchor component="button" type="button" size="xs" onClick={() => onChange(withoutFaults(value, kind))}>
          Corregir
        </Anchor>
      )}
    </>
  );
  return <TextInput value={value} error={error ?? own} onChange={(e) => onChange(e.currentTarget.value)} {...rest} />;
}

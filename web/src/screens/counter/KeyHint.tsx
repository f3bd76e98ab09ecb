import { Kbd } from '@mantine/core';
import { comboLabel } from './keys';

// The key of an action beside its button; phones have no function keys.
export function KeyHint({ combo }: { combo: string | undefined }) {
  const label = comboLabel(combo);
  return label ? (
    <Kbd size="xs" visibleFrom="sm">
      {label}
    </Kbd>
  ) : null;
}

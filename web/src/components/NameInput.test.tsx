import { cleanup, fireEvent, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, it } from 'vitest';
import { renderInApp } from '../testing/render';
import { NameInput } from './NameInput';

afterEach(cleanup);

function Field({ stored, userName }: { stored: string; userName?: boolean }) {
  const [value, setValue] = useState(stored);
  return <NameInput label="Nombre" value={value} onChange={setValue} userName={userName} />;
}

it('shows what is wrong with a stored name and corrects it at a click', () => {
  renderInApp(<Field stored={'Jab\u00F3n\u200B de\u00A0coco'} />);
  const field = screen.getByLabelText<HTMLInputElement>('Nombre');
  expect(screen.getByText(/Tiene caracteres invisibles/)).toBeTruthy();
  expect(field.getAttribute('aria-invalid')).toBe('true');
  fireEvent.click(screen.getByRole('button', { name: 'Corregir' }));
  expect(field.value).toBe('Jab\u00F3n de coco');
  expect(screen.queryByText(/Tiene/)).toBeNull();
});

it('leaves a joined emoji whole in a name but not in a user name', () => {
  renderInApp(<Field stored={'Familia \u{1F468}\u200D\u{1F469}\u200D\u{1F467}'} />);
  expect(screen.queryByRole('button', { name: 'Corregir' })).toBeNull();
  cleanup();
  renderInApp(<Field stored={'caja \u2764\uFE0F'} userName />);
  expect(screen.getByText(/Tiene caracteres invisibles/)).toBeTruthy();
});

import { cleanup, fireEvent, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, it } from 'vitest';
import { renderInApp } from '../testing/render';
import { NameInput } from './NameInput';
import type { TextKind } from './nameRule';

afterEach(cleanup);

function Field({ stored, kind }: { stored: string; kind?: TextKind }) {
  const [value, setValue] = useState(stored);
  return <NameInput label="Nombre" value={value} onChange={setValue} kind={kind} />;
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
  renderInApp(<Field stored={'caja \u2764\uFE0F'} kind="userName" />);
  expect(screen.getByText(/Un nombre de usuario no lleva emoji/)).toBeTruthy();
});

it('keeps a minimally qualified emoji whole, and says a name is too long without offering to cut it', () => {
  renderInApp(<Field stored={'\u{1F469}\u200D\u2695'} />);
  expect(screen.queryByText(/Tiene/)).toBeNull();
  cleanup();
  renderInApp(<Field stored={'a'.repeat(301)} />);
  expect(screen.getByText(/Pasa de 300 caracteres/)).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Corregir' })).toBeNull();
});

it('corrects a stored text value, whose odd spaces pass', () => {
  renderInApp(<Field stored={'Ac\u200Bme\u00A0S.A.'} kind="text" />);
  fireEvent.click(screen.getByRole('button', { name: 'Corregir' }));
  expect(screen.getByLabelText<HTMLInputElement>('Nombre').value).toBe('Acme\u00A0S.A.');
});

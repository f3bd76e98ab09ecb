import { Modal } from '@mantine/core';
import { screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderInApp } from '../testing/render';

describe('dialogs', () => {
  it('have a title bar that is no banner landmark, so the page keeps one', async () => {
    renderInApp(
      <Modal opened onClose={() => {}} title="Cobrar">
        <p>Total</p>
      </Modal>,
    );
    await screen.findByRole('dialog', { name: 'Cobrar' });
    expect(screen.queryAllByRole('banner')).toEqual([]);
  });
});

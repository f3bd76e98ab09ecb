import { describe, expect, it } from 'vitest';
import type { CheckoutCommand, MenuNode } from '../api/extensionViews';
import { arrange, type Placed } from './commandMenu';

const command = (extensionId: string, index: number, id: string): CheckoutCommand => ({
  extensionId,
  extensionName: extensionId,
  index,
  id,
  label: id,
  icon: '',
  shortcut: '',
  kind: 'fn',
  size: 'md',
  display: 'window',
  resident: false,
});
const entry = (id: string, extensionId: string, index: number): MenuNode => ({
  kind: 'entry',
  id,
  label: id,
  icon: '',
  weight: 0,
  extensionId,
  index,
});
const group = (id: string, children: MenuNode[]): MenuNode => ({
  kind: 'menu',
  id,
  label: id,
  icon: '',
  weight: 0,
  children,
});

const puntos = command('fidelidad', 0, 'puntos');
const canje = command('fidelidad', 1, 'canje');
const nota = command('notas', 0, 'nota');
const list = [puntos, canje, nota];

// What the bar shows, as names: a command by its id, a group as "name[ids]".
const shown = ({ placed, rest }: { placed: Placed[]; rest: CheckoutCommand[] }) => ({
  placed: placed.map((p) =>
    p.kind === 'command' ? p.command.id : `${p.node.id}[${p.entries.map((e) => e.command.id).join(',')}]`,
  ),
  rest: rest.map((c) => c.id),
});

describe('the command bar arranged by the checkout menu', () => {
  it.each<[string, MenuNode[], { placed: string[]; rest: string[] }]>([
    ['no menu keeps the commands in their order', [], { placed: [], rest: ['puntos', 'canje', 'nota'] }],
    [
      'the menu order comes first, the commands it leaves out after',
      [entry('e1', 'notas', 0), entry('e2', 'fidelidad', 1)],
      { placed: ['nota', 'canje'], rest: ['puntos'] },
    ],
    [
      'a group holds its commands, which then do not follow at the end',
      [group('Clientes', [entry('g1', 'fidelidad', 1), entry('g2', 'fidelidad', 0)])],
      { placed: ['Clientes[canje,puntos]'], rest: ['nota'] },
    ],
    [
      'entries of commands not offered, and groups inside groups, are left out',
      [entry('e1', 'otra', 0), entry('e2', 'fidelidad', 7), group('Más', [group('Dentro', [entry('x', 'notas', 0)])])],
      { placed: ['Más[]'], rest: ['puntos', 'canje', 'nota'] },
    ],
  ])('%s', (_, items, expected) => {
    expect(shown(arrange(items, list))).toEqual(expected);
  });

  it('finds an entry by its extension and index, and keeps the entry id for the menu item', () => {
    const { placed } = arrange([group('G', [entry('item-7', 'fidelidad', 1)])], list);
    expect(placed).toEqual([
      { kind: 'menu', node: expect.objectContaining({ id: 'G' }), entries: [{ id: 'item-7', command: canje }] },
    ]);
  });
});

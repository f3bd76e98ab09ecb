import { describe, expect, it } from 'vitest';
import { box, ham, soap } from '../../testing/catalog';
import type { Sale, SaleItem } from '../../api/sales';
import { amountFor, cartReducer, cartTotal, checkoutItems, lineQuantity, linesTakenBy, type CartLine } from './cart';
import { actionFor, comboOf, effectiveShortcuts } from './keys';
import { checkPayments, paymentInputs, rebalance } from './payments';

describe('the cart', () => {
  it('prices a fraction of a unit as the server does, rounding half up', () => {
    expect(amountFor(18999, 250)).toBe(4750); // 4749.75
    expect(amountFor(18999, 1500)).toBe(28499); // 18999 + 9499.5
    expect(amountFor(1, 499)).toBe(0);
    expect(amountFor(1, 500)).toBe(1);
    expect(amountFor(1850, 3000)).toBe(5550);
  });

  it('merges scans of one product and of one pack, keeps amount lines apart, and sends what the server reads', () => {
    let lines: CartLine[] = [];
    for (const action of [
      { type: 'add', product: soap },
      { type: 'add', product: soap },
      { type: 'add', product: soap, presentation: box },
      { type: 'add', product: soap, presentation: box },
      { type: 'add', product: ham, quantityMilli: 250 },
      { type: 'add', product: ham, amountCents: 5000 },
      { type: 'add', product: ham, amountCents: 5000 },
    ] as const) {
      lines = cartReducer(lines, action);
    }
    expect(lines).toHaveLength(5);
    expect(cartTotal(lines)).toBe(2 * 1850 + 2 * 20000 + 4750 + 5000 + 5000);
    expect(lines.map(lineQuantity)).toEqual([2000, 24000, 250, 263, 263]);
    expect(checkoutItems(lines)).toEqual([
      { id: 'p1', quantityMilli: 2000 },
      { id: 'p1', presentationId: 'pr1', count: 2 },
      { id: 'p2', quantityMilli: 250 },
      { id: 'p2', amountCents: 5000 },
      { id: 'p2', amountCents: 5000 },
    ]);
  });

  it('steps whole units and drops a line that reaches zero', () => {
    let lines = cartReducer([], { type: 'add', product: soap });
    lines = cartReducer(lines, { type: 'step', key: 'p1', by: 1 });
    expect(lines[0].quantityMilli).toBe(2000);
    lines = cartReducer(lines, { type: 'step', key: 'p1', by: -1 });
    lines = cartReducer(lines, { type: 'step', key: 'p1', by: -1 });
    expect(lines).toEqual([]);
  });
});

describe('a recorded sale', () => {
  it('leaves in the cart only what was scanned while it was being recorded', () => {
    const sent = [
      { key: 'p1', product: soap, quantityMilli: 2000 },
      { key: 'p1/pr1', product: soap, presentation: box, count: 1 },
      { key: 'p2$1', product: ham, amountCents: 5000 },
    ];
    const now = [
      { key: 'p1', product: soap, quantityMilli: 3000 },
      { key: 'p1/pr1', product: soap, presentation: box, count: 1 },
      { key: 'p2$1', product: ham, amountCents: 5000 },
      { key: 'p2', product: ham, quantityMilli: 250 },
    ];
    expect(cartReducer(now, { type: 'sold', lines: sent })).toEqual([
      { key: 'p1', product: soap, quantityMilli: 1000, origin: undefined },
      { key: 'p2', product: ham, quantityMilli: 250 },
    ]);
    expect(cartReducer(sent, { type: 'sold', lines: sent })).toEqual([]);
  });

  it('recorded elsewhere, takes from the cart its packs, its quantities and each amount line worth as much', () => {
    const item = (productId: string, quantityMilli: number, subtotalCents: number, pack?: [string, number]) =>
      ({
        id: `i${quantityMilli}`,
        productId,
        productName: '',
        unitPriceCents: 0,
        unit: 'piece',
        quantityMilli,
        subtotalCents,
        ...(pack ? { presentationId: pack[0], presentationCount: pack[1] } : {}),
      }) as SaleItem;
    const now: CartLine[] = [
      { key: 'p1', product: soap, quantityMilli: 3000 },
      { key: 'p1/pr1', product: soap, presentation: box, count: 2 },
      { key: 'p2$1', product: ham, amountCents: 5000 },
      { key: 'p2$2', product: ham, amountCents: 5000 },
      { key: 'p2$3', product: ham, amountCents: 3000 },
      { key: 'p2', product: ham, quantityMilli: 500 },
    ];
    const sale = {
      items: [
        item('p1', 2000, 3700),
        item('p1', 12000, 20000, ['pr1', 1]),
        item('p2', 263, 5000),
        item('p2', 250, 4750),
        item('p9', 1000, 100), // no longer in this cart
      ],
    } as Sale;
    const taken = linesTakenBy(now, sale);
    expect(taken.map((l) => [l.key, l.quantityMilli ?? l.count ?? l.amountCents])).toEqual([
      ['p1', 2000],
      ['p1/pr1', 1],
      ['p2$1', 5000],
      ['p2', 250],
    ]);
    expect(cartReducer(now, { type: 'sold', lines: taken }).map((l) => l.key)).toEqual([
      'p1',
      'p1/pr1',
      'p2$2',
      'p2$3',
      'p2',
    ]);
  });
});

describe('payments', () => {
  const customer = { walletCents: 3000, creditAllowed: true };
  it.each([
    {
      name: 'cash with change',
      lines: [{ method: 'cash', amountCents: 10000, tenderedCents: 20000 }],
      account: undefined,
      change: 10000,
      error: undefined,
    },
    {
      name: 'a split between cash and card',
      lines: [
        { method: 'cash', amountCents: 4000 },
        { method: 'card', amountCents: 6000 },
      ],
      account: undefined,
      change: 0,
      error: undefined,
    },
    {
      name: 'too little',
      lines: [{ method: 'card', amountCents: 9000 }],
      account: undefined,
      change: 0,
      error: 'Falta cubrir el total.',
    },
    {
      name: 'too much',
      lines: [{ method: 'card', amountCents: 11000 }],
      account: undefined,
      change: 0,
      error: 'Los pagos pasan del total.',
    },
    {
      name: 'change of exactly the largest note',
      lines: [{ method: 'cash', amountCents: 10000, tenderedCents: 110000 }],
      account: undefined,
      change: 100000,
      error: undefined,
    },
    {
      name: 'a scanned code as the cash received',
      lines: [{ method: 'cash', amountCents: 10000, tenderedCents: 7501234500 }],
      account: undefined,
      change: 0,
      error:
        'El efectivo recibido ($75,012,345.00) deja un cambio de $75,012,245.00, más que un billete de $1,000.00: revisa lo recibido.',
    },
    {
      name: 'change past the largest note from the cash line of a split',
      lines: [
        { method: 'cash', amountCents: 4000, tenderedCents: 104001 },
        { method: 'card', amountCents: 6000 },
      ],
      account: undefined,
      change: 0,
      error:
        'El efectivo recibido ($1,040.01) deja un cambio de $1,000.01, más que un billete de $1,000.00: revisa lo recibido.',
    },
    {
      name: 'tendered below its part',
      lines: [{ method: 'cash', amountCents: 10000, tenderedCents: 5000 }],
      account: undefined,
      change: 0,
      error: 'El efectivo recibido no cubre su parte.',
    },
    {
      name: 'a method twice',
      lines: [
        { method: 'card', amountCents: 5000 },
        { method: 'card', amountCents: 5000 },
      ],
      account: undefined,
      change: 0,
      error: 'Cada método de pago va una sola vez.',
    },
    {
      name: 'credit without a customer',
      lines: [{ method: 'credit', amountCents: 10000 }],
      account: undefined,
      change: 0,
      error: 'Elige el cliente para usar su saldo o su crédito.',
    },
    {
      name: 'more balance in favour than there is',
      lines: [
        { method: 'wallet', amountCents: 4000 },
        { method: 'cash', amountCents: 6000 },
      ],
      account: customer,
      change: 0,
      error: 'El saldo a favor del cliente no alcanza.',
    },
    {
      name: 'balance in favour and credit',
      lines: [
        { method: 'wallet', amountCents: 3000 },
        { method: 'credit', amountCents: 7000 },
      ],
      account: customer,
      change: 0,
      error: undefined,
    },
  ] as const)('$name', ({ lines, account, change, error }) => {
    const check = checkPayments([...lines], 10000, account);
    expect(check.error).toBe(error);
    expect(check.changeCents).toBe(change);
  });

  it('lets the first line take what the others leave and sends tendered cash only when given', () => {
    const lines = rebalance(
      [
        { method: 'cash', amountCents: 0, tenderedCents: 5000 },
        { method: 'card', amountCents: 6000 },
      ],
      10000,
    );
    expect(lines[0].amountCents).toBe(4000);
    expect(paymentInputs(lines)).toEqual([
      { method: 'cash', amountCents: 4000, tenderedCents: 5000 },
      { method: 'card', amountCents: 6000 },
    ]);
    expect(
      paymentInputs([
        { method: 'cash', amountCents: 100 },
        { method: 'card', amountCents: 0 },
      ]),
    ).toEqual([{ method: 'cash', amountCents: 100 }]);
  });
});

describe('shortcuts', () => {
  const press = (key: string, code: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey', boolean>> = {}) => ({
    key,
    code,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    [press('F5', 'F5'), 'F5'],
    [press('+', 'NumpadAdd'), 'Plus'],
    [press('+', 'BracketRight'), 'Plus'],
    [press('-', 'Minus'), 'Minus'],
    [press('?', 'Minus'), 'Question'],
    [press('Delete', 'Delete'), 'Delete'],
    [press('p', 'KeyP', { ctrlKey: true }), 'Ctrl+KeyP'],
    [press('π', 'KeyP', { ctrlKey: true, altKey: true }), 'Ctrl+Alt+KeyP'],
    [press('1', 'Digit1', { altKey: true }), 'Alt+Digit1'],
    [press('a', 'KeyA'), undefined],
    [press('Enter', 'Enter'), undefined],
    [press('Tab', 'Tab', { ctrlKey: true }), undefined],
  ])('%j is %j', (event, combo) => {
    expect(comboOf(event)).toBe(combo);
  });

  it("takes the user's own keys over the defaults and leaves an emptied action without one", () => {
    const keys = effectiveShortcuts({ pay: 'Ctrl+Enter', history: '' });
    expect(actionFor(keys, 'Ctrl+Enter')).toBe('pay');
    expect(actionFor(keys, 'F5')).toBeUndefined();
    expect(actionFor(keys, 'F9')).toBeUndefined();
    expect(actionFor(keys, 'F2')).toBe('focus-search');
  });

  it.each([
    ['is F1 by default', {}, 'videos', 'F1'],
    ['gives F1 up to an action the user put on it', { pay: 'F1' }, 'pay', ''],
    ['is none when the user left it without one', { videos: '' }, undefined, ''],
    ['is where the user moved it', { videos: 'Ctrl+KeyH' }, undefined, 'Ctrl+KeyH'],
  ])('the help videos key %s', (_, own: Record<string, string>, onF1, videosKey) => {
    const keys = effectiveShortcuts(own);
    expect(actionFor(keys, 'F1')).toBe(onF1);
    expect(keys.videos).toBe(videosKey);
  });
});

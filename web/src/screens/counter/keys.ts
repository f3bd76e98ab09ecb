// Keyboard shortcuts of the counter: the defaults, overridden by the user's
// own map from the profile, and the combination a key press stands for.

export const defaultShortcuts: Record<string, string> = {
  'focus-search': 'F2',
  pay: 'F5',
  'pay-share': 'F3',
  'cycle-payment': 'F6',
  'focus-paid': 'F7',
  'customer-payment': 'F8',
  statement: 'F4',
  history: 'F9',
  'cash-menu': 'F10',
  'remove-line': 'Delete',
  'qty-up': 'Plus',
  'qty-down': 'Minus',
  'line-prev': 'ArrowUp',
  'line-next': 'ArrowDown',
  videos: 'F1',
  help: 'Question',
};

// What each action does, for the list of keys.
export const actionLabels: Record<string, string> = {
  'focus-search': 'Buscar o escanear',
  pay: 'Cobrar',
  'pay-share': 'Cobrar con varias formas de pago',
  'cycle-payment': 'Cambiar la forma de pago',
  'focus-paid': 'Escribir el efectivo recibido',
  'customer-payment': 'Abono del cliente',
  statement: 'Estado de cuenta del cliente',
  history: 'Ventas y devoluciones',
  'cash-menu': 'Caja y turno',
  'remove-line': 'Quitar el renglón',
  'qty-up': 'Una más',
  'qty-down': 'Una menos',
  'line-prev': 'Renglón anterior',
  'line-next': 'Renglón siguiente',
  videos: 'Ayuda y videos',
  help: 'Ver estas teclas',
};

// An empty combination leaves the action without a key. The help videos
// keep their F1 only while the user has put no other action on it.
export function effectiveShortcuts(own: Record<string, string> | undefined): Record<string, string> {
  const keys = { ...defaultShortcuts, ...own };
  const taken = Object.entries(own ?? {}).some(([action, combo]) => action !== 'videos' && combo === keys.videos);
  if (own?.videos === undefined && taken) keys.videos = '';
  return keys;
}

const namedAlone: Record<string, string> = { '+': 'Plus', '-': 'Minus', '?': 'Question' };
const codesWithModifier =
  /^(Key[A-Z]|Digit[0-9]|F([1-9]|1[0-2])|Delete|ArrowUp|ArrowDown|Enter|Space|Comma|Period|Slash)$/;
const codesAlone = /^(F([1-9]|1[0-2])|Delete|ArrowUp|ArrowDown)$/;

type KeyPress = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey'>;

// The combination as the profile writes it ("F5", "Ctrl+KeyP", "Plus"), or
// undefined for a key no shortcut can use.
export function comboOf(e: KeyPress): string | undefined {
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl || e.altKey) {
    const prefix = `${ctrl ? 'Ctrl+' : ''}${e.altKey ? 'Alt+' : ''}`;
    return codesWithModifier.test(e.code) ? prefix + e.code : undefined;
  }
  if (namedAlone[e.key]) return namedAlone[e.key];
  if (codesAlone.test(e.key)) return e.key;
  return undefined;
}

// The action bound to a combination.
export function actionFor(shortcuts: Record<string, string>, combo: string): string | undefined {
  return Object.keys(shortcuts).find((action) => shortcuts[action] === combo);
}

// Plain keys that also type text only count outside text fields.
export function typesText(combo: string): boolean {
  return ['Plus', 'Minus', 'Question', 'Delete', 'ArrowUp', 'ArrowDown'].includes(combo);
}

// How a combination is shown on buttons: "F5", "Ctrl+P", "+".
export function comboLabel(combo: string | undefined): string {
  if (!combo) return '';
  return combo
    .replace(/Key([A-Z])/, '$1')
    .replace(/Digit([0-9])/, '$1')
    .replace('Plus', '+')
    .replace('Minus', '-')
    .replace('Question', '?')
    .replace('Delete', 'Supr')
    .replace('ArrowUp', '↑')
    .replace('ArrowDown', '↓');
}

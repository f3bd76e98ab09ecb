import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { guardFormScans } from './formScans';

// Key presses with their own times; a character the page lets through goes
// into the focused field, as the browser would put it.
function press(key: string, at: number): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'timeStamp', { value: at });
  const target = document.activeElement ?? document.body;
  const typed = target.dispatchEvent(event);
  if (typed && key.length === 1 && target instanceof HTMLInputElement) target.value += key;
  return event;
}

let clock = 0;
// The keys and Enter, `gap` ms apart; the Enter's event.
function keys(text: string, gap: number): KeyboardEvent {
  clock += 1000;
  for (const key of text) press(key, (clock += gap));
  return press('Enter', (clock += gap));
}
const scan = (code: string) => keys(code, 4);
const typed = (text: string) => keys(text, 150);

let stop: () => void;
let form: HTMLFormElement;
// The Enters that reached the form's own handlers.
let enters: number;

function field(html: string): HTMLInputElement | HTMLButtonElement {
  form.innerHTML = html;
  const el = form.querySelector<HTMLInputElement | HTMLButtonElement>('input, button')!;
  el.focus();
  return el;
}

beforeEach(() => {
  form = document.createElement('form');
  document.body.append(form);
  enters = 0;
  form.addEventListener('keydown', (e) => e.key === 'Enter' && enters++);
  stop = guardFormScans();
});

afterEach(() => {
  stop();
  form.remove();
  document.body.innerHTML = '';
});

describe('a scan into a form', () => {
  it.each([
    ['a quantity field keeps what it held', '<input inputmode="decimal" value="24">', '24'],
    ['an empty number field stays empty', '<input type="number">', ''],
    ['a code field takes the code in place of what it held', '<input data-code-field value="CAFE">', '7501000000024'],
  ])('%s, and the Enter never sends the form', (_, html, after) => {
    const input = field(html) as HTMLInputElement;
    const enter = scan('7501000000024');
    expect(input.value).toBe(after);
    expect(enter.defaultPrevented).toBe(true);
    expect(enters).toBe(0);
  });

  it('with a button of the form focused, the Enter does not press it', () => {
    field('<button type="submit">Guardar</button>');
    expect(scan('7501000000024').defaultPrevented).toBe(true);
    expect(enters).toBe(0);
  });
});

describe('left alone', () => {
  it('a person typing a long number and Enter sends the form as typed', () => {
    const input = field('<input inputmode="decimal">') as HTMLInputElement;
    const enter = typed('7501000000024');
    expect(input.value).toBe('7501000000024');
    expect(enter.defaultPrevented).toBe(false);
    expect(enters).toBe(1);
  });

  it('a search box outside any form keeps the scanned code and its Enter', () => {
    const search = document.createElement('input');
    document.body.append(search);
    search.focus();
    const enter = scan('7501000000024');
    expect(search.value).toBe('7501000000024');
    expect(enter.defaultPrevented).toBe(false);
  });

  it('once stopped, scans pass as typing', () => {
    stop();
    const input = field('<input>') as HTMLInputElement;
    scan('7501000000024');
    expect(input.value).toBe('7501000000024');
    expect(enters).toBe(1);
  });
});

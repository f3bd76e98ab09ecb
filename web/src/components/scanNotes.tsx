// What the cashier is told and asked about keys that came at a scanner's
// pace. A warning stays until the next key; so does a question, whose
// answer by keyboard is that next key: Enter keeps what the field holds.
import { Button, Group, Kbd, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { formatMoney, readAmount } from '../format/units';
import { modifiers, pressEnter, type Field } from './scanner';

let lastKeyAt = -Infinity;
let watching = false;
const untilNextKey = new Set<string>();

// Counts the keys pressed on the page and closes what waits for the next
// one; once, however many listeners need it.
function watchKeys() {
  if (watching) return;
  watching = true;
  window.addEventListener(
    'keydown',
    (e) => {
      if (modifiers.has(e.key)) return;
      lastKeyAt = Math.max(lastKeyAt, e.timeStamp);
      for (const id of untilNextKey) notifications.hide(id);
      untilNextKey.clear();
    },
    true,
  );
}

// Whether any key came after the one pressed at `at`: work begun at an
// Enter goes on only while none did.
export function keyAfter(at: number): boolean {
  watchKeys();
  return lastKeyAt > at;
}

let serial = 0;

// A warning that stays until the cashier's next key.
export function warn(message: string) {
  watchKeys();
  const id = `scan-note-${++serial}`;
  untilNextKey.add(id);
  notifications.show({ id, color: 'orange', autoClose: false, message });
}

// What a field for figures takes its keys as: "importe de $1,000.00", "cantidad de 1000".
export function figureWords(field: Field): string {
  if (field.getAttribute('data-figure') === 'money') {
    const { cents } = readAmount(field.value);
    if (cents !== undefined) return `importe de ${formatMoney(cents)}`;
  }
  return `cantidad de ${field.value}`;
}

export interface Question {
  text: string;
  // Keeping what the field holds, which its Enter then sends.
  keep: string;
  // The other answer, and what it does.
  other: string;
  onOther: () => void;
}

// Asks about the keys in `field`; nothing more happens until the cashier
// answers. The next key closes the question: Enter keeps the keys as typed
// and does what it does there, any other key goes on typing.
export function ask(field: Field, q: Question) {
  watchKeys();
  const id = `scan-question-${++serial}`;
  const answer = (then: () => void) => () => {
    notifications.hide(id);
    untilNextKey.delete(id);
    if (field.isConnected) field.focus();
    then();
  };
  untilNextKey.add(id);
  notifications.show({
    id,
    color: 'orange',
    autoClose: false,
    withCloseButton: false,
    message: (
      <Stack gap="xs" role="group" aria-label="Pregunta sobre lo escrito">
        <Text size="sm">{q.text}</Text>
        <Group gap="xs">
          <Button size="xs" onClick={answer(() => pressEnter(field))}>
            {q.keep} <Kbd ml={6}>Enter</Kbd>
          </Button>
          <Button size="xs" variant="default" onClick={answer(q.onOther)}>
            {q.other}
          </Button>
        </Group>
      </Stack>
    ),
  });
}

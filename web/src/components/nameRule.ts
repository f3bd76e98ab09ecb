// What the server refuses in a name, so that a form can say it before
// saving, of a stored name too (one saved before the rule stays until it is
// changed, and the screen shows what is wrong with it).

export type NameFault = 'control' | 'space' | 'invisible';

export interface NameRule {
  // A user name: no emoji joined from several, since it is typed on any device.
  userName?: boolean;
}

const control = /[\p{Cc}\u2028\u2029]/u;
const whiteSpace = /\p{White_Space}/u;
// Characters that draw nothing; U+2800, the blank braille pattern, counts as a symbol.
const invisible = /[\p{Default_Ignorable_Code_Point}\p{Noncharacter_Code_Point}\u2800]/u;
// A recommended emoji: its joiners and selectors are part of the picture.
// Browsers before the v flag (Chrome 112) get the shape of one instead.
const emoji = (() => {
  try {
    return new RegExp('\\p{RGI_Emoji}', 'gv');
  } catch {
    return /\p{Extended_Pictographic}\uFE0F?\p{Emoji_Modifier}?(?:\u200D\p{Extended_Pictographic}\uFE0F?\p{Emoji_Modifier}?)*|[#*0-9]\uFE0F\u20E3|\u{1F3F4}[\u{E0020}-\u{E007E}]+\u{E007F}/gu;
  }
})();

function faultOf(c: string): NameFault | undefined {
  if (control.test(c)) return 'control';
  if (c !== ' ' && whiteSpace.test(c)) return 'space';
  if (invisible.test(c)) return 'invisible';
  return undefined;
}

// The text in runs, each a whole emoji or not one.
function runs(text: string, rule: NameRule): { text: string; emoji: boolean }[] {
  if (rule.userName) return [{ text, emoji: false }];
  const out: { text: string; emoji: boolean }[] = [];
  let last = 0;
  for (const m of text.matchAll(emoji)) {
    out.push({ text: text.slice(last, m.index), emoji: false }, { text: m[0], emoji: true });
    last = m.index + m[0].length;
  }
  out.push({ text: text.slice(last), emoji: false });
  return out;
}

// The first fault of the name, as the server finds it.
export function nameFault(text: string, rule: NameRule = {}): NameFault | undefined {
  for (const run of runs(text, rule)) {
    if (run.emoji) continue;
    for (const c of run.text) {
      const fault = faultOf(c);
      if (fault) return fault;
    }
  }
  return undefined;
}

// The name without its faults: odd spaces become blanks, the rest goes.
export function withoutFaults(text: string, rule: NameRule = {}): string {
  return runs(text, rule)
    .map((run) => {
      if (run.emoji) return run.text;
      let kept = '';
      for (const c of run.text) {
        const fault = faultOf(c);
        kept += fault === 'space' ? ' ' : fault ? '' : c;
      }
      return kept;
    })
    .join('');
}

export const faultText: Record<NameFault, string> = {
  control: 'Tiene caracteres de control.',
  space: 'Tiene espacios especiales; solo va el espacio común.',
  invisible: 'Tiene caracteres invisibles.',
};

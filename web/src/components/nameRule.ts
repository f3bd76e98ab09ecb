// The server's rule for what may be in a name or a text (src/base/text.cpp,
// src/domain/names.cpp), step for step, so that a form says what the server
// would refuse before saving, of a stored value too (one saved before the
// rule stays until it is changed, and the screen shows what is wrong with
// it). It reads the server's own Unicode data (nameData.ts): the browser's
// would be of another Unicode version.

import { classes, emoji, runs, variations } from './nameData';

export type NameFault = 'control' | 'space' | 'invisible' | 'unassigned' | 'emoji' | 'chars' | 'bytes';

// A name; a user name, typed to sign in on any device, which takes no
// emoji; a text of one line, where any white space passes and nothing is
// bounded here.
export type TextKind = 'name' | 'userName' | 'text';

// A name's bounds: characters as a person counts them, and UTF-8 bytes.
export const maxNameChars = 300;
export const maxNameBytes = 1200;

// ---- the server's data

const classLetters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+-/:;<=>?@[]^_{|}~';
const runStarts: number[] = [];
const runClasses: number[] = [];
{
  const packed = classes.split('.').map((c) => parseInt(c, 36));
  let start = 0;
  let digits = '';
  for (const ch of runs) {
    const letter = classLetters.indexOf(ch);
    if (letter < 0) {
      digits += ch;
      continue;
    }
    runStarts.push(start);
    runClasses.push(packed[letter]);
    start += parseInt(digits, 36);
    digits = '';
  }
}

function propertiesOf(c: number): number {
  let lo = 0;
  let hi = runStarts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (runStarts[mid] <= c) lo = mid;
    else hi = mid - 1;
  }
  return runClasses[lo];
}

const faultOrder = [undefined, 'control', 'space', 'invisible', 'unassigned'] as const;
const characterFault = (c: number) => faultOrder[propertiesOf(c) & 7];
const takesJoiners = (c: number) => ((propertiesOf(c) >> 3) & 1) === 1;
const isUnifiedIdeograph = (c: number) => ((propertiesOf(c) >> 4) & 1) === 1;
const graphemeBreak = (c: number) => (propertiesOf(c) >> 7) & 31;
const isExtendedPictographic = (c: number) => ((propertiesOf(c) >> 12) & 1) === 1;
const isEmoji = (c: number) => ((propertiesOf(c) >> 13) & 1) === 1;
const hasEmojiPresentation = (c: number) => ((propertiesOf(c) >> 14) & 1) === 1;
const isEmojiModifier = (c: number) => ((propertiesOf(c) >> 15) & 1) === 1;
const isVariationSelector = (c: number) => ((propertiesOf(c) >> 16) & 1) === 1;
const isIndicLinkingConsonant = (c: number) => ((propertiesOf(c) >> 17) & 1) === 1;
const isIndicVirama = (c: number) => ((propertiesOf(c) >> 18) & 1) === 1;
const hasCombiningClass = (c: number) => ((propertiesOf(c) >> 19) & 1) === 1;

// "base,selector" -> 's' (standardized) or 'e' (emoji).
const variationKinds = new Map<string, string>();
for (const group of variations.split(' ')) {
  const [head, ...deltas] = group.split('.');
  const [selector, kind] = head.split(':');
  let base = 0;
  for (const d of deltas) {
    base += parseInt(d, 36);
    variationKinds.set(`${base},${parseInt(selector, 36)}`, kind);
  }
}

const recommendedEmoji = new Set(
  emoji.split(' ').map((s) => String.fromCodePoint(...s.split('.').map((c) => parseInt(c, 36)))),
);

// ---- the rule

const zeroWidthNonJoiner = 0x200c;
const zeroWidthJoiner = 0x200d;
const emojiPresentation = 0xfe0f;
const keycap = 0x20e3;
const ideographicSpace = 0x3000;

function codePoints(text: string): number[] {
  // A lone surrogate reaches the server as U+FFFD.
  return Array.from(text, (c) => {
    const cp = c.codePointAt(0) ?? 0xfffd;
    return cp >= 0xd800 && cp <= 0xdfff ? 0xfffd : cp;
  });
}

const isTag = (c: number) => c >= 0xe0020 && c <= 0xe007f;
const emojiBase = (c: number) => isEmoji(c) || isExtendedPictographic(c);
const emojiExtension = (c: number) => c === emojiPresentation || c === keycap || isTag(c) || isEmojiModifier(c);
const isInvisible = (c: number) => characterFault(c) === 'invisible';
// Shown as an emoji by default, or the keycap mark.
const isEmojiCharacter = (c: number) => c === keycap || hasEmojiPresentation(c);

// Where the fully qualified form of an emoji sequence puts U+FE0F: after a
// character shown as text by default, unless a skin tone follows it.
const takesSelector = (c: number, next: number | undefined) =>
  isEmoji(c) && !hasEmojiPresentation(c) && !(next !== undefined && isEmojiModifier(next));

function isRecommendedEmoji(seq: number[]): boolean {
  const bare: number[] = [];
  for (let i = 0; i < seq.length; i++) {
    if (seq[i] !== emojiPresentation) bare.push(seq[i]);
    else if (i === 0 || !takesSelector(seq[i - 1], seq[i + 1])) return false;
  }
  const qualified: number[] = [];
  bare.forEach((c, i) => {
    qualified.push(c);
    if (takesSelector(c, bare[i + 1])) qualified.push(emojiPresentation);
  });
  return recommendedEmoji.has(String.fromCodePoint(...qualified));
}

// The end of the emoji sequence at `pos` when it holds a joiner, a selector
// or a tag and is a recommended emoji; `pos` otherwise.
function emojiSequenceEnd(s: number[], pos: number): number {
  if (!emojiBase(s[pos])) return pos;
  let invisibleParts = false;
  let end = pos + 1;
  while (end < s.length) {
    if (emojiExtension(s[end])) {
      invisibleParts ||= isInvisible(s[end]);
      end++;
    } else if (s[end] === zeroWidthJoiner && end + 1 < s.length && emojiBase(s[end + 1])) {
      invisibleParts = true;
      end += 2;
    } else {
      break;
    }
  }
  return invisibleParts && isRecommendedEmoji(s.slice(pos, end)) ? end : pos;
}

// Whether the invisible character at `i` is one the writing rules call for
// there: a joiner inside a word of a script whose words use joiners, a
// selector of a variation sequence.
function calledFor(s: number[], i: number, emoji: boolean): boolean {
  const c = s[i];
  if (c === zeroWidthNonJoiner || c === zeroWidthJoiner)
    return i > 0 && i + 1 < s.length && takesJoiners(s[i - 1]) && takesJoiners(s[i + 1]);
  if (i === 0 || !isVariationSelector(c)) return false;
  if (c >= 0xe0100 && c <= 0xe01ef && isUnifiedIdeograph(s[i - 1])) return true;
  const kind = variationKinds.get(`${s[i - 1]},${c}`);
  return kind === 's' || (kind === 'e' && emoji);
}

// The first fault of a text's code points from `from` on (where an emoji
// sequence or a character begins): where it is and ends, and where the
// sequence or character before it begins.
function firstFault(
  s: number[],
  kind: TextKind,
  from = 0,
): { fault: NameFault; at: number; end: number; before: number } | undefined {
  const emoji = kind !== 'userName';
  let before = from;
  for (let i = from; i < s.length;) {
    const end = emojiSequenceEnd(s, i);
    if (end !== i) {
      if (!emoji) return { fault: 'emoji', at: i, end, before };
      before = i;
      i = end;
      continue;
    }
    if (!emoji && isEmojiCharacter(s[i])) return { fault: 'emoji', at: i, end: i + 1, before };
    const fault = characterFault(s[i]);
    if (fault === 'invisible' && !emoji && i > 0 && variationKinds.get(`${s[i - 1]},${s[i]}`) === 'e')
      return { fault: 'emoji', at: i, end: i + 1, before };
    const passes =
      fault === undefined ||
      (fault === 'space' && kind === 'text') ||
      (fault === 'invisible' && calledFor(s, i, emoji));
    if (!passes) return { fault, at: i, end: i + 1, before };
    before = i;
    i++;
  }
  return undefined;
}

// ---- characters as a person counts them: extended grapheme clusters, with
// the consonant clusters of some Indic scripts held together, counted as the
// server counts them (CountGraphemes in src/base/text.cpp)

const gcb = {
  control: 1,
  cr: 2,
  extend: 3,
  l: 4,
  lf: 5,
  lv: 6,
  lvt: 7,
  t: 8,
  v: 9,
  spacingMark: 10,
  prepend: 11,
  regionalIndicator: 12,
  zwj: 17,
} as const;

function breakClass(c: number): number {
  const b = graphemeBreak(c);
  // The data give every Hangul syllable as LV: its place tells LVT.
  return b === gcb.lv && (c - 0xac00) % 28 !== 0 ? gcb.lvt : b;
}

const isControl = (b: number) => b === gcb.control || b === gcb.cr || b === gcb.lf;

function countGraphemes(s: number[]): number {
  if (s.length === 0) return 0;
  let count = 1;
  let prev = breakClass(s[0]);
  let regionalRun = prev === gcb.regionalIndicator ? 1 : 0;
  // An Extended_Pictographic followed by Extend*, and the same then a ZWJ.
  let pictographic = isExtendedPictographic(s[0]);
  let pictographicZwj = false;
  // A linking consonant followed by cluster marks; the same holding a virama.
  let aksara: 'none' | 'consonant' | 'consonantVirama' = isIndicLinkingConsonant(s[0]) ? 'consonant' : 'none';
  for (let i = 1; i < s.length; i++) {
    const c = s[i];
    const cur = breakClass(c);
    const pict = isExtendedPictographic(c);
    const linking = isIndicLinkingConsonant(c);
    let join: boolean;
    if (prev === gcb.cr && cur === gcb.lf) join = true;
    else if (isControl(prev) || isControl(cur)) join = false;
    else if (prev === gcb.l && (cur === gcb.l || cur === gcb.v || cur === gcb.lv || cur === gcb.lvt)) join = true;
    else if ((prev === gcb.lv || prev === gcb.v) && (cur === gcb.v || cur === gcb.t)) join = true;
    else if ((prev === gcb.lvt || prev === gcb.t) && cur === gcb.t) join = true;
    else if (cur === gcb.extend || cur === gcb.zwj || cur === gcb.spacingMark) join = true;
    else if (prev === gcb.prepend) join = true;
    else if (aksara === 'consonantVirama' && linking) join = true;
    else if (pictographicZwj && pict) join = true;
    else join = prev === gcb.regionalIndicator && cur === gcb.regionalIndicator && regionalRun % 2 === 1;
    if (!join) count++;
    pictographicZwj = pictographic && cur === gcb.zwj;
    pictographic = pict || (pictographic && cur === gcb.extend);
    regionalRun = cur === gcb.regionalIndicator ? regionalRun + 1 : 0;
    const clusterMark = cur === gcb.zwj || (cur === gcb.extend && hasCombiningClass(c));
    if (linking) aksara = 'consonant';
    else if (aksara !== 'none' && isIndicVirama(c)) aksara = 'consonantVirama';
    else if (aksara !== 'none' && !clusterMark) aksara = 'none';
    prev = cur;
  }
  return count;
}

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

// ---- what the forms use

// The text as the server judges it: a name with each ideographic space a
// blank (input methods type it between words) and in NFC, a text as it is.
function asJudged(text: string, kind: TextKind): string {
  return kind === 'text' ? text : text.replaceAll(String.fromCodePoint(ideographicSpace), ' ').normalize('NFC');
}

// The first fault of the text as the server finds it: its characters first,
// then, for a name, its bounds.
export function nameFault(text: string, kind: TextKind = 'name'): NameFault | undefined {
  const kept = asJudged(text, kind);
  const s = codePoints(kept);
  const found = firstFault(s, kind);
  if (found) return found.fault;
  if (kind === 'text') return undefined;
  if (countGraphemes(s) > maxNameChars) return 'chars';
  if (utf8Bytes(kept) > maxNameBytes) return 'bytes';
  return undefined;
}

// The text without the characters at fault: odd spaces become blanks, the
// rest goes (an emoji sequence whole). Bounds are left to the person.
export function withoutFaults(text: string, kind: TextKind = 'name'): string {
  const judged = asJudged(text, kind);
  const s = codePoints(judged);
  // What came before the sequence or character ahead of a fault is settled:
  // each pass goes on from there.
  for (let found = firstFault(s, kind); found; found = firstFault(s, kind, found.before)) {
    s.splice(found.at, found.end - found.at, ...(found.fault === 'space' ? [0x20] : []));
  }
  const fixed = String.fromCodePoint(...s);
  return fixed === judged ? text : fixed;
}

export const faultText: Record<NameFault, string> = {
  control: 'Tiene caracteres de control.',
  space: 'Tiene espacios especiales; solo va el espacio común.',
  invisible: 'Tiene caracteres invisibles.',
  unassigned: 'Tiene caracteres de uso privado o sin asignar.',
  emoji: 'Un nombre de usuario no lleva emoji.',
  chars: `Pasa de ${maxNameChars} caracteres.`,
  bytes: `Ocupa más de ${maxNameBytes} bytes.`,
};

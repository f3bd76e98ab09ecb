import type { DocumentRow } from '../../api/printers';

// A free document's rows from plain text: a line of dashes is a separator,
// "left | right" a two-sided row, any other line a text; "**" around a line
// makes it bold. Trailing empty lines are dropped.
export function rowsOf(text: string): DocumentRow[] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  while (lines.length > 0 && lines[lines.length - 1].trim() === '') lines.pop();
  return lines.map((raw) => {
    let line = raw.trimEnd();
    if (/^\s*-{3,}\s*$/.test(line)) return { separator: true };
    const bold = /^\*\*.*\*\*$/.test(line.trim()) && line.trim().length > 4;
    if (bold) line = line.trim().slice(2, -2);
    const bar = line.indexOf(' | ');
    const row: DocumentRow =
      bar >= 0
        ? { left: line.slice(0, bar).trim(), right: line.slice(bar + 3).trim() }
        : { text: line === '' ? ' ' : line };
    return bold ? { ...row, bold: true } : row;
  });
}

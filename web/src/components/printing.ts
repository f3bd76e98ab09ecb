// Printing from the browser: the document is written into a frame of inline
// content (the page's frame policy allows no other) and the browser's print
// dialog is opened on it.

const esc = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

// One row of a printed ticket: a text, a left/right pair or a separator.
export type Row =
  { text: string; bold?: boolean; center?: boolean } | { left: string; right: string; bold?: boolean } | 'rule';

export function ticketHtml(title: string, rows: Row[]): string {
  const body = rows
    .map((row) => {
      if (row === 'rule') return '<hr>';
      const cls = row.bold ? ' class="b"' : '';
      if ('left' in row) return `<div${cls}><span>${esc(row.left)}</span><span>${esc(row.right)}</span></div>`;
      return `<p${cls}${row.center ? ' style="text-align:center"' : ''}>${esc(row.text)}</p>`;
    })
    .join('');
  return `<!doctype html><html lang="es"><head><meta charset="utf-8"><title>${esc(title)}</title><style>
@page { margin: 4mm; }
body { font: 12px/1.35 'JetBrains Mono', ui-monospace, monospace; width: 72mm; margin: 0 auto; color: #000; }
p { margin: 0; white-space: pre-wrap; }
div { display: flex; justify-content: space-between; gap: 8px; }
.b { font-weight: 700; }
hr { border: 0; border-top: 1px dashed #000; margin: 4px 0; }
</style></head><body>${body}</body></html>`;
}

export function printHtml(html: string) {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;width:0;height:0;border:0;right:0;bottom:0';
  frame.srcdoc = html;
  frame.onload = () => {
    const view = frame.contentWindow;
    if (!view) return;
    view.addEventListener('afterprint', () => frame.remove(), { once: true });
    view.focus();
    view.print();
  };
  document.body.append(frame);
}

// An extension's log entry told as a sentence a shop owner follows. The
// server writes some entries in a technical form (an event's id and
// sequence number, the module's own error); those are retold here, and
// the text as written stays available for whoever supports the shop.

// What the shop's own events are about.
const eventNouns: Record<string, string> = {
  'core.sale.completed': 'una venta',
  'core.sale.voided': 'una venta anulada',
  'core.sale.returned': 'una devolución',
  'core.cash.opened': 'una apertura de caja',
  'core.cash.closed': 'un cierre de caja',
  'core.stock.moved': 'un movimiento de existencias',
  'core.stock.low': 'un producto con pocas existencias',
  'core.stock.out': 'un producto agotado',
  'core.product.created': 'un producto nuevo',
  'core.product.updated': 'un cambio de producto',
  'core.product.deleted': 'un producto borrado',
  'core.provider.created': 'un proveedor nuevo',
  'core.provider.updated': 'un cambio de proveedor',
  'core.provider.deleted': 'un proveedor borrado',
  'core.customer.payment': 'un abono de cliente',
};

function eventNoun(type: string): string {
  return eventNouns[type] ?? `el evento «${type}»`;
}

// The failure as the module gave it, without the runtime's own prefix.
function reasonOf(text: string): string {
  return text
    .replace(/^guest:\s*/, '')
    .trim()
    .replace(/\.$/, '');
}

export interface LogText {
  sentence: string;
  technical?: string; // the entry as written, when the sentence retells it
}

export function logText(what: string, detail: string): LogText {
  const [head] = detail.split('\nstderr del módulo:');
  if (what === 'event-failed') {
    const m = /^Evento (\S+) \(id [^,]*, seq \d+\), intento (\d+): ([\s\S]*)$/.exec(head);
    if (m) {
      const reason = reasonOf(m[3]);
      return {
        sentence:
          `La extensión no pudo atender ${eventNoun(m[1])} (intento ${m[2]})` +
          `${reason ? `: ${reason}` : ''}. Lo vuelve a intentar sola más tarde.`,
        technical: detail,
      };
    }
  }
  if (what === 'function-failed') {
    const m = /^Función (\S+) invocada desde (.+?)(?: por (\S+))?: ([\s\S]*)$/.exec(head);
    if (m) {
      const from = m[2].startsWith('extension.call de ') ? `la extensión «${m[2].slice(18)}»` : m[2];
      const reason = reasonOf(m[4].replace(/ stderr: [\s\S]*$/, ''));
      return {
        sentence: `Falló «${m[1]}», usada desde ${from}${m[3] ? ` por ${m[3]}` : ''}${reason ? `: ${reason}` : ''}.`,
        technical: detail,
      };
    }
  }
  return { sentence: detail };
}

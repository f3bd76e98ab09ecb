// The server's own words for each kind of move; an unknown kind is its own label.
export const moveKindLabels: Record<string, string> = {
  initial: 'Inicial',
  sale: 'Venta',
  void: 'Anulación',
  purchase: 'Compra',
  waste: 'Merma',
  adjust: 'Ajuste',
  count: 'Conteo',
  cost: 'Costo',
  assemble: 'Armado',
  disassemble: 'Desarmado',
};

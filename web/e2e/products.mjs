// The products the counter's flows seed into the store and sell.
export const soap = { name: 'Jabón de barra', code: '7501000000017', priceCents: 1850 };
export const ham = { name: 'Jamón de pierna', code: 'JAMON-1', priceCents: 18999 };
export const rice = { name: 'Arroz 1 kg', code: '7501000000024', priceCents: 3200 };
export const oil = { name: 'Aceite 900 ml', code: '7501000000031', priceCents: 4500 };
export const cheese = { name: 'Queso fresco', code: 'QUESO-1', priceCents: 14000 };

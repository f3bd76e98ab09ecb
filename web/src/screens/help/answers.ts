// The page's own questions and answers, by help category.
export interface Answer {
  q: string;
  a: string;
}

export const answers: Record<string, Answer[]> = {
  welcome: [
    {
      q: '¿Desde dónde puedo usar Quorvane?',
      a: 'Desde cualquier computadora, tableta o teléfono conectado a la red de la tienda: abre en el navegador la dirección del servidor y entra con tu usuario.',
    },
    {
      q: 'Olvidé mi contraseña, ¿qué hago?',
      a: 'Pide a un administrador que edite tu usuario o te cree uno nuevo. Las contraseñas nunca se muestran, ni siquiera a los administradores.',
    },
  ],
  home: [
    {
      q: '¿Puedo cambiar lo que veo en Inicio?',
      a: 'Sí. Cada usuario acomoda sus propios tableros; lo que cambies no afecta a los demás.',
    },
  ],
  history: [
    {
      q: '¿Cómo reimprimo un ticket de días anteriores?',
      a: 'En Historial busca el día de la venta, ábrela y usa Imprimir. El ticket sale marcado como reimpresión.',
    },
  ],
  cash: [
    {
      q: '¿Qué es un corte?',
      a: 'Es el cierre de un turno de caja: cuentas el efectivo, Quorvane lo compara con lo que debería haber y guarda la diferencia.',
    },
    {
      q: '¿Puedo vender sin abrir turno?',
      a: 'No. La caja pide abrir un turno con el efectivo inicial antes de la primera venta.',
    },
  ],
  customers: [
    {
      q: '¿Cómo doy crédito a un cliente?',
      a: 'Dale un límite de crédito en su ficha; al cobrar, elige al cliente y paga a cuenta. Sus abonos se registran desde su estado de cuenta.',
    },
  ],
  products: [
    {
      q: '¿Cómo doy de alta un producto con código de barras?',
      a: 'En Almacén crea el producto y escanea su código en el campo del código; en la caja bastará con escanearlo.',
    },
    {
      q: '¿Por qué no baja la existencia de un producto?',
      a: 'Revisa que el producto lleve control de inventario. Los servicios y los productos sin control no mueven existencias.',
    },
  ],
  kits: [
    {
      q: '¿Qué es un kit?',
      a: 'Un producto que se vende como uno solo pero descuenta del inventario cada pieza que lo forma.',
    },
  ],
  lots: [
    {
      q: '¿Para qué sirven los lotes?',
      a: 'Para llevar la caducidad de lo perecedero: cada entrada guarda su fecha y la caja vende primero lo que caduca antes.',
    },
  ],
  providers: [
    {
      q: '¿Dónde registro lo que me surte un proveedor?',
      a: 'Al recibir mercancía en Almacén elige al proveedor; su historial de compras queda en Proveedores.',
    },
  ],
  printers: [
    {
      q: 'Mi impresora no imprime, ¿qué reviso?',
      a: 'Que esté encendida y con papel, que la dirección o el nombre sean los correctos y usa Probar. Si la impresora está en red, el servidor y la impresora deben estar en la misma red.',
    },
    {
      q: '¿Qué ancho de papel elijo?',
      a: '58 mm para 32 columnas y 80 mm para 48. Si los renglones se cortan, cambia el ancho.',
    },
  ],
  backups: [
    {
      q: '¿Cada cuándo se respalda la tienda?',
      a: 'Quorvane hace un respaldo automático cada día y guarda los de la última semana y las últimas semanas. También puedes respaldar cuando quieras con Respaldar ahora.',
    },
    {
      q: '¿Qué pasa si restauro un respaldo?',
      a: 'Los datos de la tienda vuelven a como estaban en el respaldo. Antes se guarda una copia de los datos actuales, por si hace falta regresar.',
    },
  ],
  extensions: [
    {
      q: '¿Qué es una extensión?',
      a: 'Un complemento que agrega funciones a Quorvane. Corre aislado y solo ve lo que su permiso le deja ver.',
    },
  ],
  users: [
    {
      q: '¿Cómo limito lo que puede hacer un cajero?',
      a: 'Crea un rol solo con la sección Caja y asígnalo al usuario: al entrar verá únicamente la caja.',
    },
    {
      q: '¿Por qué no puedo eliminar a un usuario?',
      a: 'Los usuarios con ventas, turnos o movimientos de inventario se conservan para la historia de la tienda. Quítale el rol para que no pueda entrar a ninguna sección.',
    },
  ],
  profile: [
    {
      q: '¿Cómo cambio mi contraseña?',
      a: 'En Perfil escribe tu contraseña actual y la nueva. Las demás sesiones abiertas con tu usuario se cierran; esta sigue abierta.',
    },
  ],
  checkout: [
    {
      q: '¿Tengo que hacer clic en el buscador antes de escanear?',
      a: 'No. Con la caja abierta, el escáner agrega el producto aunque ningún campo tenga el cursor.',
    },
    {
      q: '¿Cómo cobro con dos formas de pago?',
      a: 'Al cobrar agrega otra forma de pago y reparte el total; el cambio se calcula sobre el efectivo.',
    },
  ],
};

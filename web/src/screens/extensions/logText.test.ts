import { describe, expect, it } from 'vitest';
import { logText } from './logText';

describe('an extension log entry as a sentence', () => {
  it.each([
    [
      'event-failed',
      'Evento core.sale.completed (id 0190a-77, seq 39), intento 1: guest: falla provocada',
      'La extensión no pudo atender una venta (intento 1): falla provocada. Lo vuelve a intentar sola más tarde.',
    ],
    [
      'event-failed',
      'Evento lealtad.puntos (id e-1, seq 4), intento 3: se acabó el tiempo\nstderr del módulo:\npanic: x',
      'La extensión no pudo atender el evento «lealtad.puntos» (intento 3): se acabó el tiempo. Lo vuelve a intentar sola más tarde.',
    ],
    [
      'function-failed',
      'Función ping invocada desde un comando de caja por ana: guest: sin datos.',
      'Falló «ping», usada desde un comando de caja por ana: sin datos.',
    ],
    [
      'function-failed',
      'Función puntos invocada desde extension.call de lealtad: La función falló. stderr: trap',
      'Falló «puntos», usada desde la extensión «lealtad»: La función falló.',
    ],
  ])('%s: %j', (what, detail, sentence) => {
    expect(logText(what, detail)).toEqual({ sentence, technical: detail });
  });

  it('keeps entries already written as sentences, and ones of a form it does not know, as they are', () => {
    const suspended =
      'Se suspendió la entrega de eventos tras 8 fallos seguidos; hay que reanudarla desde la sección de extensiones.';
    expect(logText('delivery-suspended', suspended)).toEqual({ sentence: suspended });
    expect(logText('event-failed', 'Intento 2: guest: x')).toEqual({ sentence: 'Intento 2: guest: x' });
  });
});

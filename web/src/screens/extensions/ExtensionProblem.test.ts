import { describe, expect, it } from 'vitest';
import { ApiError } from '../../api/request';
import { detailLists, problemMessage } from './ExtensionProblem';

describe('refusals of the extension routes', () => {
  it.each([
    {
      code: 'invalid-package',
      details: {
        issues: [
          { code: 'required', path: 'manifest.id', message: 'Falta el id.' },
          { code: 'range', path: 'sdk', message: 'Nivel no admitido.' },
        ],
      },
      lists: [{ title: 'Problemas del paquete', items: ['manifest.id: Falta el id.', 'sdk: Nivel no admitido.'] }],
    },
    {
      code: 'missing-requirement',
      details: { requirements: ['base', 'points'] },
      lists: [{ title: 'Extensiones que necesita', items: ['base', 'points'] }],
    },
    {
      code: 'required-by',
      details: { dependents: ['coupons'] },
      lists: [{ title: 'Extensiones que la necesitan', items: ['coupons'] }],
    },
    {
      code: 'export-in-use',
      details: { imports: ['loyalty.points (usada por coupons)'] },
      lists: [{ title: 'Funciones en uso', items: ['loyalty.points (usada por coupons)'] }],
    },
    { code: 'backup-failed', details: { reason: 'disco lleno' }, lists: [] },
  ])('lists what $code carries', ({ code, details, lists }) => {
    expect(detailLists(new ApiError(code, 'm', 409, details))).toEqual(lists);
  });

  it('words an oversized upload even when the reply carries no envelope', () => {
    expect(problemMessage(new ApiError('http-error', 'Error 413', 413))).toBe(
      'El paquete pesa más de lo que se admite.',
    );
  });
});

import { expect, it } from 'vitest';
import { EventParser, retryDelay } from './bus';

it('reads events however the stream is cut, skipping comments', () => {
  const stream =
    ': ok\n\nevent: acme.hecho\ndata: {"id":"e1","data":{"n":1}}\n\n: ping\n\nevent: acme.otro\r\ndata: {"id":"e2","data":null}\r\n\r\n';
  for (const size of [1, 7, stream.length]) {
    const parser = new EventParser();
    const events = [];
    for (let i = 0; i < stream.length; i += size) events.push(...parser.push(stream.slice(i, i + size)));
    expect(events).toEqual([
      { id: 'e1', name: 'acme.hecho', data: { n: 1 } },
      { id: 'e2', name: 'acme.otro', data: null },
    ]);
  }
});

it('waits 1 s after a drop, doubling up to 30 s', () => {
  expect([1, 2, 3, 4, 5, 6, 7, 20].map(retryDelay)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
});

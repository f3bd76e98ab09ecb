import { useLayoutEffect, useRef } from 'react';

// The value of the last committed render, for listeners and callbacks that
// outlive the render that made them. Written after the commit rather than
// during render, so a render React throws away never leaks into it.
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

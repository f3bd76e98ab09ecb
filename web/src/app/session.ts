// The signed-in state of this browser: the stored token, watched so that the
// page returns to the sign-in whenever it goes (a 401, a sign-out elsewhere).
import { useSyncExternalStore } from 'react';
import { sessionApi } from '../api/session';
import { forgetToken, setSessionLostHandler, storeToken, storedToken, tokenKey } from '../api/request';
import { queryClient } from './queries';
import { forgetSale } from './view';

const listeners = new Set<() => void>();

function notify() {
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  const onStorage = (event: StorageEvent) => {
    if (event.key === tokenKey || event.key === null) listener();
  };
  window.addEventListener('storage', onStorage);
  return () => {
    listeners.delete(listener);
    window.removeEventListener('storage', onStorage);
  };
}

export function useToken(): string | null {
  return useSyncExternalStore(subscribe, storedToken);
}

export function signedIn(token: string) {
  queryClient.clear();
  storeToken(token);
  notify();
}

setSessionLostHandler(notify);

// Forgets the token whatever the server answers, then starts the page afresh.
export async function signOut() {
  try {
    await sessionApi.signOut();
  } catch {
    // Signed out here all the same.
  }
  forgetToken();
  forgetSale();
  window.location.reload();
}

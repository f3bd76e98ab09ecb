import { createContext, useContext } from 'react';
import type { Flags, Profile, StoreConfig, UserTour } from '../api/session';
import type { ScreenDef } from './screens';

export interface ShellState {
  profile: Profile;
  flags: Flags;
  config: StoreConfig;
  screens: ScreenDef[]; // those this user may open
  tours?: UserTour[]; // the guided tours finished or skipped; undefined until read
}

export const ShellContext = createContext<ShellState | null>(null);

// What every screen may read about the signed-in user and the store.
export function useShell(): ShellState {
  const state = useContext(ShellContext);
  if (!state) throw new Error('useShell outside the shell');
  return state;
}

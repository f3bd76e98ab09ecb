import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { QueryClientProvider, useQueries, useQuery } from '@tanstack/react-query';
import { lazy, Suspense, useMemo, useState } from 'react';
import { cashApi, cashKeys } from '../api/cash';
import { sessionApi, sessionKeys } from '../api/session';
import { Loading, Problem } from '../components/Problem';
import { queryClient } from './queries';
import { loadCounter, visibleScreens } from './screens';
import { useToken } from './session';
import { ShellContext } from './shellContext';
import { SignIn } from './SignIn';
import { cssVariables, theme, themeManager } from './theme';
import { counterChosen } from './view';

const loadShell = () => import('./Shell');
const Shell = lazy(loadShell);
const Setup = lazy(() => import('./Setup'));

const colorSchemeManager = themeManager();

export function App() {
  return (
    <MantineProvider
      theme={theme}
      cssVariablesResolver={cssVariables}
      colorSchemeManager={colorSchemeManager}
      defaultColorScheme="auto"
    >
      <Notifications position="top-center" />
      <QueryClientProvider client={queryClient}>
        <Gate />
      </QueryClientProvider>
    </MantineProvider>
  );
}

// Signed out: the first-run setup while the store has no administrator, else
// the sign-in. Signed in: the shell, once the user and the store are known.
function Gate() {
  const token = useToken();
  return token ? <SignedIn /> : <SignedOut />;
}

function SignedOut() {
  const setup = useQuery({ queryKey: sessionKeys.setup, queryFn: sessionApi.setupStatus });
  if (setup.isPending) return <Loading />;
  if (setup.isError)
    return (
      <Centered>
        <Problem error={setup.error} retry={() => setup.refetch()} />
      </Centered>
    );
  if (!setup.data.needsSetup) return <SignIn />;
  return (
    <Suspense fallback={<Loading />}>
      <Setup questions={setup.data.questions} />
    </Suspense>
  );
}

// Signed in on the counter: the shell, the counter's code and its first
// reads start with the user's, not one after another, so the till is ready
// sooner on a slow link.
function startCounterEarly() {
  if (!counterChosen() && !/^#\/caja(\/|$)/.test(window.location.hash)) return;
  void loadShell();
  void loadCounter();
  void queryClient.prefetchQuery({ queryKey: cashKeys.current, queryFn: cashApi.current, staleTime: 0 });
  void queryClient.prefetchQuery({
    queryKey: sessionKeys.shortcuts,
    queryFn: sessionApi.shortcuts,
    staleTime: Infinity,
  });
}

function SignedIn() {
  useState(startCounterEarly);
  const [profile, flags, config] = useQueries({
    queries: [
      { queryKey: sessionKeys.profile, queryFn: sessionApi.profile },
      { queryKey: sessionKeys.flags, queryFn: sessionApi.flags },
      { queryKey: sessionKeys.config, queryFn: sessionApi.config },
    ],
  });
  // The tours already seen never hold the page up.
  const tours = useQuery({ queryKey: sessionKeys.tours, queryFn: sessionApi.tours });
  const state = useMemo(
    () =>
      profile.data && flags.data && config.data
        ? {
            profile: profile.data,
            flags: flags.data,
            config: config.data,
            screens: visibleScreens(profile.data, flags.data),
            tours: tours.data?.tours,
          }
        : null,
    [profile.data, flags.data, config.data, tours.data],
  );
  const failed = [profile, flags, config].find((q) => q.isError);
  if (failed) {
    return (
      <Centered>
        <Problem error={failed.error} retry={() => [profile, flags, config].forEach((q) => q.refetch())} />
      </Centered>
    );
  }
  if (!state) return <Loading />;
  return (
    <ShellContext.Provider value={state}>
      <Suspense fallback={<Loading />}>
        <Shell />
      </Suspense>
    </ShellContext.Provider>
  );
}

function Centered({ children }: { children: React.ReactNode }) {
  return <div style={{ maxWidth: '32rem', margin: '10vh auto', padding: '1rem' }}>{children}</div>;
}

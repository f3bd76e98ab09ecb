import { AppShell, Burger, Button, Group, Menu, NavLink, Text, UnstyledButton, VisuallyHidden } from '@mantine/core';
import { useDisclosure } from '@mantine/hooks';
import { lazy, Suspense, useEffect, useState } from 'react';
import { Redirect, Route, Router, Switch, useLocation } from 'wouter';
import { useHashLocation } from 'wouter/use-hash-location';
import { catalogApi } from '../api/catalog';
import { guardFormScans } from '../components/formScans';
import { Loading } from '../components/Problem';
import { usesPanel, type ScreenDef } from './screens';
import { signOut } from './session';
import { useShell } from './shellContext';
import { ThemeMenu } from './ThemeMenu';
import { useDocumentTitle } from './title';
import { chooseCounter, counterChosen } from './view';

const TourOffer = lazy(() => import('../screens/help/TourOffer'));
const ExtensionNav = lazy(() => import('../extviews/ExtensionNav'));

export default function Shell() {
  return (
    <Router hook={useHashLocation}>
      <Frame />
    </Router>
  );
}

function screenAt(screens: ScreenDef[], location: string): ScreenDef | undefined {
  return screens.find((s) => location === s.path || location.startsWith(`${s.path}/`));
}

function Frame() {
  const { screens, config, tours, profile } = useShell();
  const [location] = useLocation();
  const [navOpen, nav] = useDisclosure(false);
  const current = screenAt(screens, location);
  const panelScreens = screens.filter((s) => !s.counter && !s.hidden);
  const counter = screens.find((s) => s.counter);
  const onCounter = current?.counter === true;
  // A cashier who only sells has the help alone beyond the counter.
  const panelLink = panelScreens.some((s) => !s.everyone) ? 'Panel' : panelScreens[0]?.title;
  // A stray scan never fills or sends a form; the till takes its own scans first.
  useEffect(() => guardFormScans(catalogApi.scan), []);
  // The tours are offered to a user who has seen none, wherever they start;
  // the offer stays up while the tours it lists run and are recorded.
  const [offering, setOffering] = useState(false);
  if (!offering && tours?.length === 0) setOffering(true);

  useEffect(() => {
    if (current) chooseCounter(onCounter);
    nav.close();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, onCounter]);

  const showNav = !onCounter && panelScreens.length > 0;
  return (
    <AppShell
      header={{ height: 56 }}
      navbar={showNav ? { width: 220, breakpoint: 'sm', collapsed: { mobile: !navOpen } } : undefined}
      padding={onCounter ? 0 : 'md'}
    >
      <AppShell.Header>
        <Group h="100%" px="md" justify="space-between" wrap="nowrap">
          <Group gap="sm" wrap="nowrap" style={{ minWidth: 0 }}>
            {showNav && <Burger opened={navOpen} onClick={nav.toggle} hiddenFrom="sm" size="sm" aria-label="Menú" />}
            <Text fw={700} truncate>
              {config.name || 'Quorvane'}
            </Text>
          </Group>
          <Group gap="xs" wrap="nowrap">
            {onCounter && panelScreens.length > 0 && (
              <Button size="compact-sm" variant="default" component="a" href={`#${panelScreens[0].path}`}>
                {panelLink}
              </Button>
            )}
            {!onCounter && counter && (
              <Button size="compact-sm" component="a" href={`#${counter.path}`}>
                {counter.title}
              </Button>
            )}
            <UserMenu />
          </Group>
        </Group>
      </AppShell.Header>
      {showNav && (
        // Scrolls on its own, so every entry is reachable on a short window.
        <AppShell.Navbar p="xs" aria-label="Secciones" style={{ overflowY: 'auto', overscrollBehavior: 'contain' }}>
          {panelScreens.map((s) => (
            <NavLink
              key={s.path}
              href={`#${s.path}`}
              label={s.title}
              active={current === s}
              aria-current={current === s ? 'page' : undefined}
            />
          ))}
          {/* Extensions' views belong to the panel; a cashier who only sells has none. */}
          {usesPanel(profile) && (
            <Suspense fallback={null}>
              <ExtensionNav />
            </Suspense>
          )}
        </AppShell.Navbar>
      )}
      <AppShell.Main>
        <Switch>
          {screens.map((s) => (
            <Route key={s.path} path={s.path} nest>
              <ScreenFrame screen={s} />
            </Route>
          ))}
          <Route>
            <Home />
          </Route>
        </Switch>
        {offering && (
          <Suspense fallback={null}>
            <TourOffer />
          </Suspense>
        )}
      </AppShell.Main>
    </AppShell>
  );
}

function ScreenFrame({ screen }: { screen: ScreenDef }) {
  useDocumentTitle(screen.title);
  return (
    <>
      {/* The counter shows no title of its own; a screen reader still hears where it is. */}
      {screen.counter && <VisuallyHidden component="h1">{screen.title}</VisuallyHidden>}
      <Suspense fallback={<Loading />}>
        <screen.Component />
      </Suspense>
    </>
  );
}

// The start: the counter when this tab last chose it, when the user sells
// rather than runs the shop (not an administrator), or when it is all the
// user has; else the first screen of the panel.
function Home() {
  const { screens, profile } = useShell();
  const counter = screens.find((s) => s.counter);
  const panel = screens.find((s) => !s.counter && !s.everyone);
  const target = counter && (counterChosen() || !profile.isAdmin || !panel) ? counter : panel;
  useDocumentTitle();
  if (target) return <Redirect to={target.path} replace />;
  return (
    <Text p="md" c="dimmed">
      Tu usuario no tiene secciones asignadas. Pide a un administrador que te asigne un rol.
    </Text>
  );
}

function UserMenu() {
  const { profile } = useShell();
  return (
    <Menu position="bottom-end" width={220}>
      <Menu.Target>
        <UnstyledButton aria-label={`Cuenta de ${profile.fullName || profile.userName}`} px="xs">
          <Text size="sm" truncate maw={140}>
            {profile.fullName || profile.userName}
          </Text>
        </UnstyledButton>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Label>{profile.roleName || profile.userName}</Menu.Label>
        <ThemeMenu />
        <Menu.Divider />
        <Menu.Item color="red" onClick={() => void signOut()}>
          Cerrar sesión
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

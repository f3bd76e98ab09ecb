// An admin view with the page to itself: its header (title, description,
// actions the view may change) above the frame.
import { Button, Group, Stack, Text, Title } from '@mantine/core';
import { useMemo, useRef, useState } from 'react';
import { Route, Switch } from 'wouter';
import { viewsApi, type HeaderAction, type ViewOpen } from '../api/extensionViews';
import { useDocumentTitle } from '../app/title';
import type { ViewHost } from './host';
import { decodeParams } from './address';
import { ViewFrame } from './ViewFrame';

interface Header {
  title: string;
  description: string;
  actions: (HeaderAction & { loading?: boolean; badge?: string | null })[];
}

export default function ExtensionScreen() {
  const view = (p: { id: string; index: string; params?: string }) => (
    // A new address is a new view.
    <AdminView
      key={`${p.id}/${p.index}/${p.params ?? ''}`}
      id={decodeURIComponent(p.id)}
      index={Number(p.index)}
      params={p.params ? decodeParams(p.params) : undefined}
    />
  );
  return (
    <Switch>
      <Route path="/:id/:index">{(p) => view(p)}</Route>
      <Route path="/:id/:index/:params">{(p) => view(p)}</Route>
    </Switch>
  );
}

function AdminView({ id, index, params }: { id: string; index: number; params?: Record<string, unknown> }) {
  const manifest = useRef<Header | null>(null);
  const [header, setHeader] = useState<Header | null>(null);
  const host = useRef<ViewHost | null>(null);
  useDocumentTitle(header?.title || 'Extensión');
  const actionIds = useMemo(() => header?.actions.map((a) => a.id) ?? [], [header]);

  const onOpened = (o: ViewOpen) => {
    const h = { title: o.title, description: o.description, actions: o.actions };
    manifest.current = h;
    setHeader(h);
  };

  return (
    <Stack gap="sm">
      <Group justify="space-between" align="flex-start">
        <div>
          <Title order={1} size="h2">
            {header?.title ?? ''}
          </Title>
          {header?.description && (
            <Text size="sm" c="dimmed">
              {header.description}
            </Text>
          )}
        </div>
        <Group gap="xs">
          {header?.actions
            .filter((a) => !a.hidden)
            .map((a) => (
              <Button
                key={a.id}
                variant={a.appearance === 'primary' ? 'filled' : a.appearance === 'danger' ? 'light' : 'default'}
                color={a.appearance === 'danger' ? 'red' : undefined}
                disabled={a.disabled}
                loading={a.loading}
                onClick={() => host.current?.notify('header.action', { id: a.id })}
              >
                {a.label}
                {a.badge ? ` (${a.badge})` : ''}
              </Button>
            ))}
        </Group>
      </Group>
      <ViewFrame<ViewOpen>
        title={header?.title || 'Vista de extensión'}
        open={() => viewsApi.open(id, index, params)}
        onOpened={onOpened}
        onHost={(h) => (host.current = h)}
        height="calc(100dvh - 180px)"
        screen={{
          kind: 'admin',
          page: true,
          closable: false,
          command: false,
          sale: { read: false, modify: false },
          actions: actionIds,
        }}
        handlers={{
          invoke: async (fn, data) => (await viewsApi.invoke(id, index, fn, data)).output,
          header: (patch) =>
            setHeader((h) => {
              const base = manifest.current!;
              const next = { ...(h ?? base) };
              // null puts back what the package declares.
              if ('title' in patch) next.title = patch.title === null ? base.title : String(patch.title);
              if ('description' in patch)
                next.description = patch.description === null ? base.description : String(patch.description);
              if ('actions' in patch)
                next.actions =
                  patch.actions === null
                    ? base.actions
                    : (patch.actions as HeaderAction[]).map((a) => ({
                        id: a.id,
                        label: a.label,
                        icon: a.icon ?? '',
                        appearance: a.appearance || 'secondary',
                        disabled: a.disabled === true,
                        hidden: a.hidden === true,
                      }));
              return next;
            }),
          patchAction: ({ id: action, ...patch }) =>
            setHeader((h) => h && { ...h, actions: h.actions.map((a) => (a.id === action ? { ...a, ...patch } : a)) }),
        }}
      />
    </Stack>
  );
}

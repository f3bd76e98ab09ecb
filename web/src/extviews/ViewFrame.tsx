// One extension view in a sandboxed frame: every place that shows a view
// (the admin screen, dialogs, widgets, tabs, the checkout's window) uses this.
// The frame may run scripts and nothing more: no same-origin rights, so it
// can read neither the session nor the page, and no navigation of the page.
import { Button, Group, Loader, Modal, Stack, Text } from '@mantine/core';
import { useComputedColorScheme } from '@mantine/core';
import { useCallback, useEffect, useRef, useState } from 'react';
import { slotsQuery, viewsApi, viewsQuery, type SlotView } from '../api/extensionViews';
import { useShell } from '../app/shellContext';
import { queryClient } from '../app/queries';
import { Problem } from '../components/Problem';
import { useLatest } from '../components/useLatest';
import { onBus } from './bus';
import { copyCall, printCall, saveFileCall, toast } from './calls';
import { fail, linkKinds, type Result, type Screen } from './checks';
import { viewHash } from './address';
import { ViewHost, type Handlers, type ViewContext } from './host';

// A view's address is signed for this long from its opening.
const viewLifetimeMs = 15 * 60 * 1000;

export interface Opened {
  url: string;
  expiresAt: number;
  events: string[];
  extension: { id: string; name: string; version: string };
  installed?: Record<string, string>;
  widget?: ViewContext['widget'];
}

export interface ViewFrameProps<O extends Opened> {
  title: string;
  open: () => Promise<O>;
  onOpened?: (opened: O) => void;
  screen: Omit<Screen, 'events' | 'actions'> & { actions?: string[] };
  handlers: Partial<Handlers> & Pick<Handlers, 'invoke'>;
  command?: string;
  height?: number | string;
  onHost?: (host: ViewHost | null) => void;
  // False while the page keeps the view loaded but out of sight.
  visible?: boolean;
}

export function ViewFrame<O extends Opened>(props: ViewFrameProps<O>) {
  const { profile, flags, config } = useShell();
  const theme = useComputedColorScheme('light');
  const [opened, setOpened] = useState<O | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [shown, setShown] = useState(false);
  const [asking, setAsking] = useState<{ title: string; message: string; answer: (yes: boolean) => void } | null>(null);
  const [link, setLink] = useState<{
    slot: SlotView;
    params?: Record<string, unknown>;
    answer: (r: Result) => void;
  } | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const host = useRef<ViewHost | null>(null);
  const propsRef = useLatest(props);
  const seen = () => (propsRef.current.visible ?? true) && document.visibilityState === 'visible';
  const themeRef = useLatest(theme);

  // Each opening signs a new address; an expired one is never loaded again.
  const openedAt = useRef(0);
  const loads = useRef(0);
  const reopen = useCallback(async () => {
    setShown(false);
    setError(null);
    try {
      const o = await propsRef.current.open();
      openedAt.current = Date.now();
      loads.current = 0;
      setOpened(o);
      propsRef.current.onOpened?.(o);
    } catch (err) {
      setError(err);
    }
  }, [propsRef]);
  useEffect(() => {
    // The first opening resets nothing: its state is already the initial one.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void reopen();
  }, [reopen]);

  const openedRef = useLatest(opened);
  const context = (): ViewContext => {
    const o = openedRef.current!;
    const p = propsRef.current;
    return {
      v: 1,
      kind: p.screen.kind,
      extension: { id: o.extension.id, name: o.extension.name, version: o.extension.version },
      user: {
        id: profile.id,
        name: profile.fullName || profile.userName,
        role: profile.role?.name ?? profile.roleName,
      },
      theme: themeRef.current,
      flags,
      timezone: config.timezone,
      ...(p.command ? { command: { id: p.command } } : {}),
      ...(o.widget ? { widget: o.widget } : {}),
    };
  };

  const handlers = (): Handlers => {
    const p = propsRef.current;
    const admin = p.screen.kind === 'admin';
    return {
      toast,
      confirm: (title, message) => new Promise((answer) => setAsking({ title, message, answer })),
      ...(admin
        ? {
            saveFile: saveFileCall,
            copy: copyCall,
            print: printCall,
            open: (extension, view, params) => {
              const o = openedRef.current!;
              const target = extension || o.extension.id;
              // Only this extension's views, or those of one it requires or may use.
              if (target !== o.extension.id && !Object.hasOwn(o.installed ?? {}, target))
                return Promise.resolve(fail('target-unavailable', 'La vista pedida no está disponible.'));
              return openOther(target, view, params);
            },
            openLink: (kind, params) => openLinkView(kind, (slot, answer) => setLink({ slot, params, answer })),
          }
        : {}),
      ...p.handlers,
    };
  };

  useEffect(() => {
    if (!opened || !frame.current) return;
    const h = new ViewHost(frame.current, {
      screen: { ...propsRef.current.screen, events: opened.events, actions: propsRef.current.screen.actions ?? [] },
      context,
      handlers: handlers(),
      onShow: () => setShown(true),
    });
    host.current = h;
    const { onHost } = propsRef.current;
    onHost?.(h);
    const offBus = onBus((notice) => {
      if (notice.type === 'event') h.busEvent(notice.event.name, notice.event.data);
      else h.notify('bus.reconnected', {});
    });
    const onVisibility = () => h.notify('view.visibility', { visible: seen() });
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      offBus();
      document.removeEventListener('visibilitychange', onVisibility);
      h.detach();
      host.current = null;
      onHost?.(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened]);

  // What the screen serves may change while the view is up.
  useEffect(() => {
    if (!opened) return;
    host.current?.update({
      screen: { ...props.screen, events: opened.events, actions: props.screen.actions ?? [] },
      context,
      handlers: handlers(),
      onShow: () => setShown(true),
    });
  });

  useEffect(() => {
    host.current?.notify('theme.changed', { theme });
  }, [theme]);

  // Hiding or showing the view says so, as a hidden browser tab does.
  const visible = props.visible ?? true;
  const wasVisible = useRef(visible);
  useEffect(() => {
    if (wasVisible.current === visible) return;
    wasVisible.current = visible;
    host.current?.notify('view.visibility', { visible: visible && document.visibilityState === 'visible' });
  }, [visible]);

  if (error) return <Problem error={error} retry={() => void reopen()} />;
  return (
    <div style={{ position: 'relative', height: props.height ?? 480 }}>
      {!shown && (
        <Group
          justify="center"
          align="center"
          style={{ position: 'absolute', inset: 0 }}
          aria-label="Cargando la vista"
        >
          <Loader />
        </Group>
      )}
      {opened && (
        <iframe
          ref={frame}
          key={opened.url}
          src={opened.url}
          title={props.title}
          sandbox="allow-scripts"
          referrerPolicy="no-referrer"
          onLoad={() => {
            // The frame reloaded itself after its address expired: open it again.
            // Its first load is the fresh address, so a clock set wrong cannot loop;
            // the time since opening counts too, for a clock behind the server's.
            if (loads.current++ === 0) return;
            const lifetime = opened.expiresAt - openedAt.current;
            if (Date.now() >= opened.expiresAt || Date.now() - openedAt.current >= Math.min(lifetime, viewLifetimeMs))
              void reopen();
          }}
          style={{ border: 0, width: '100%', height: '100%', display: 'block', opacity: shown ? 1 : 0 }}
        />
      )}
      {asking && (
        <Modal opened onClose={() => (asking.answer(false), setAsking(null))} title={asking.title || 'Confirmar'}>
          <Stack>
            <Text size="sm">{asking.message}</Text>
            <Group justify="flex-end">
              <Button variant="default" onClick={() => (asking.answer(false), setAsking(null))}>
                Cancelar
              </Button>
              <Button onClick={() => (asking.answer(true), setAsking(null))}>Aceptar</Button>
            </Group>
          </Stack>
        </Modal>
      )}
      {link && (
        <LinkDialog
          slot={link.slot}
          params={link.params}
          onClose={(result) => {
            link.answer({ ok: true, output: { result } });
            setLink(null);
          }}
        />
      )}
    </div>
  );
}

// An admin view over the current screen, closed by the view or the person.
export function LinkDialog({
  slot,
  params,
  onClose,
}: {
  slot: { extensionId: string; index: number; title: string };
  params?: Record<string, unknown>;
  onClose: (result: unknown) => void;
}) {
  const host = useRef<ViewHost | null>(null);
  const closeByPerson = async () => {
    await host.current?.closing();
    onClose(null);
  };
  return (
    <Modal opened onClose={() => void closeByPerson()} title={slot.title} size="xl">
      <ViewFrame
        title={slot.title}
        open={() => viewsApi.open(slot.extensionId, slot.index, params)}
        screen={{ kind: 'admin', page: false, closable: true, command: false, sale: { read: false, modify: false } }}
        handlers={{
          invoke: async (fn, data) => (await viewsApi.invoke(slot.extensionId, slot.index, fn, data)).output,
          close: onClose,
        }}
        onHost={(h) => (host.current = h)}
      />
    </Modal>
  );
}

// The view serving a link kind, from an active extension.
export async function linkTarget(kind: string): Promise<SlotView | undefined> {
  if (!linkKinds.includes(kind)) return undefined;
  const slots = await queryClient.fetchQuery(slotsQuery);
  return slots.find((s) => s.slot === 'link' && s.slotId === kind);
}

function openLinkView(kind: string, show: (slot: SlotView, answer: (r: Result) => void) => void): Promise<Result> {
  return linkTarget(kind).then((slot) =>
    slot
      ? new Promise<Result>((answer) => show(slot, answer))
      : fail('no-target', `Ninguna extensión activa atiende «${kind}».`),
  );
}

// Another admin view: this extension's own or one it requires or may use.
function openOther(
  this: void,
  extension: string,
  view: string,
  params: Record<string, unknown> | undefined,
): Promise<Result> {
  return queryClient.fetchQuery(viewsQuery).then((views) => {
    const dir = view.endsWith('/') ? view : `${view}/`;
    const target = views.find((v) => v.extensionId === extension && (v.view === dir || v.view === view));
    if (!target) return fail('target-unavailable', 'La vista pedida no está disponible.');
    window.location.hash = viewHash(target.extensionId, target.index, params).slice(1);
    return { ok: true, output: null };
  });
}

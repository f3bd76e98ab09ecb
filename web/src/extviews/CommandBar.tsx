// The extensions' commands at the counter: buttons placed by the checkout
// menu, the profile's "ext:<id>:<cmd>" keys, functions that change the sale
// and views in a window over the till or in a panel beside the sale.
import { Group, Paper, Text } from '@mantine/core';
import { lazy, Suspense } from 'react';
import type { CheckoutCommand } from '../api/extensionViews';
import { CommandButton, CommandMenu } from './CommandButtons';
import { arrange } from './commandMenu';
import { commandKey, type CommandBarProps } from './commandSale';
import { useCommands } from './useCommands';

// The window of a command's view loads with the frame host, when first opened.
const CommandWindow = lazy(() => import('./CommandWindow'));
const CommandPanel = lazy(() => import('./CommandWindow').then((m) => ({ default: m.CommandPanel })));

export default function CommandBar(props: CommandBarProps) {
  const { list, menu, running, marks, markOf, run, open, closeWindow, panels, sale } = useCommands(props);
  if (list.length === 0) return null;

  const { placed, rest } = arrange(menu, list);
  const button = (c: CheckoutCommand) => {
    const key = commandKey(c);
    return (
      <CommandButton
        key={key}
        command={c}
        mark={marks[key] ?? {}}
        running={running === key}
        onRun={() => void run(c)}
      />
    );
  };
  const items = placed.map((p) =>
    p.kind === 'command' ? (
      button(p.command)
    ) : (
      <CommandMenu key={p.node.id} node={p.node} entries={p.entries} marks={marks} onRun={(c) => void run(c)} />
    ),
  );

  return (
    <Paper withBorder p="xs" aria-label="Comandos de extensiones" component="section">
      <Text size="xs" c="dimmed" mb={4}>
        Extensiones
      </Text>
      <Group gap={6}>
        {items}
        {rest.map(button)}
      </Group>
      {open && (
        <Suspense fallback={null}>
          <CommandWindow
            command={open}
            sale={sale}
            props={props}
            onMark={markOf(commandKey(open))}
            onClose={closeWindow}
          />
        </Suspense>
      )}
      {panels.panel.kept.length > 0 && (
        <Suspense fallback={null}>
          {panels.panel.kept.map(({ key }) => {
            const c = list.find((x) => commandKey(x) === key);
            if (!c) return null;
            return (
              <CommandPanel
                key={key}
                command={c}
                visible={panels.panel.shown === key}
                sale={sale}
                props={props}
                onMark={markOf(key)}
                onHost={panels.hostOf(key)}
                onClose={() => void panels.close(key, false)}
                onDismiss={() => void panels.close(key, true)}
              />
            );
          })}
        </Suspense>
      )}
    </Paper>
  );
}

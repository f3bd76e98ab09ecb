import { Badge, Button, Menu } from '@mantine/core';
import type { CheckoutCommand, MenuNode } from '../api/extensionViews';
import { commandKey } from './commandSale';
import { ExtIcon } from './icons';
import type { CommandMark } from './useCommands';

// A command's button, with what its view set on it.
export function CommandButton({
  command: c,
  mark,
  running,
  onRun,
}: {
  command: CheckoutCommand;
  mark: CommandMark;
  running: boolean;
  onRun: () => void;
}) {
  return (
    <Button
      variant="default"
      size="compact-md"
      loading={running}
      disabled={mark.enabled === false}
      onClick={onRun}
      leftSection={c.icon ? <ExtIcon name={c.icon} /> : undefined}
      rightSection={mark.badge ? <Badge size="xs">{mark.badge}</Badge> : undefined}
    >
      {c.label}
    </Button>
  );
}

// A group of the menu: one button opening its commands.
export function CommandMenu({
  node,
  entries,
  marks,
  onRun,
}: {
  node: MenuNode;
  entries: { id: string; command: CheckoutCommand }[];
  marks: Record<string, CommandMark>;
  onRun: (c: CheckoutCommand) => void;
}) {
  return (
    <Menu>
      <Menu.Target>
        <Button variant="default" size="compact-md" leftSection={node.icon ? <ExtIcon name={node.icon} /> : undefined}>
          {node.label} ▾
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        {entries.map(({ id, command: c }) => (
          <Menu.Item
            key={id}
            disabled={marks[commandKey(c)]?.enabled === false}
            leftSection={c.icon ? <ExtIcon name={c.icon} /> : undefined}
            onClick={() => onRun(c)}
          >
            {c.label}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

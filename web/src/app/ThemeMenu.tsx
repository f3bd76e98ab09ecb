import { Menu, useMantineColorScheme } from '@mantine/core';
import { themeLabels, type ThemeChoice } from './theme';

const choices: ThemeChoice[] = ['light', 'dark', 'system'];

// Theme entries for a menu; the choice is kept by the colour-scheme manager.
export function ThemeMenu() {
  const { colorScheme, setColorScheme } = useMantineColorScheme();
  const current: ThemeChoice = colorScheme === 'auto' ? 'system' : colorScheme;
  return (
    <>
      <Menu.Label>Tema</Menu.Label>
      {choices.map((choice) => (
        <Menu.Item
          key={choice}
          aria-current={current === choice ? 'true' : undefined}
          leftSection={<span aria-hidden>{current === choice ? '✓' : ''}</span>}
          fw={current === choice ? 700 : undefined}
          onClick={() => setColorScheme(choice === 'system' ? 'auto' : choice)}
        >
          {themeLabels[choice]}
        </Menu.Item>
      ))}
    </>
  );
}

// The extensions' admin menu in the navigation: shared menus and the entries
// that open each view by its index.
import { NavLink } from '@mantine/core';
import { useLocation } from 'wouter';
import { type MenuNode, useExtensionMenu } from '../api/extensionViews';

export default function ExtensionNav() {
  const menu = useExtensionMenu();
  const [location] = useLocation();
  if (!menu.data || menu.data.items.length === 0) return null;
  const node = (n: MenuNode) => {
    if (n.kind === 'entry') {
      const path = `/vista/${encodeURIComponent(n.extensionId ?? '')}/${n.index ?? 0}`;
      const active = location === path;
      return (
        <NavLink
          key={n.id}
          href={`#${path}`}
          label={n.label}
          active={active}
          aria-current={active ? 'page' : undefined}
        />
      );
    }
    return (
      <NavLink key={n.id} label={n.label} defaultOpened childrenOffset="sm">
        {(n.children ?? []).map(node)}
      </NavLink>
    );
  };
  return <nav aria-label="Extensiones">{menu.data.items.map(node)}</nav>;
}

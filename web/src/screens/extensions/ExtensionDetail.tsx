import { extensionKeys } from '../../api/extensionViews';
import { Anchor, Stack, Tabs } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { Link } from 'wouter';
import { extensionsApi } from '../../api/extensions';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { ExtensionHeader } from './ExtensionHeader';
import { ExtensionPermissions } from './ExtensionPermissions';
import { ExtensionLog } from './ExtensionLog';
import { ExtensionActions } from './ExtensionActions';
import { ExtensionSources } from './ExtensionSources';
import { ExtensionFields } from './ExtensionFields';
import { ExtensionStorage } from './ExtensionStorage';
import { ExtensionRoles } from './ExtensionRoles';

export function ExtensionDetail({ id }: { id: string }) {
  const { profile } = useShell();
  const ext = useQuery({ queryKey: extensionKeys.detail(id), queryFn: () => extensionsApi.get(id) });
  return (
    <Stack>
      <Anchor component={Link} href="/" size="sm">
        ← Extensiones
      </Anchor>
      <Loaded query={ext}>
        {(x) => (
          <>
            <ExtensionHeader ext={x} />
            <Tabs defaultValue="permissions" keepMounted={false}>
              <Tabs.List>
                <Tabs.Tab value="permissions">Permisos</Tabs.Tab>
                <Tabs.Tab value="log">Registro</Tabs.Tab>
                <Tabs.Tab value="actions">Acciones</Tabs.Tab>
                <Tabs.Tab value="sources">Fuentes</Tabs.Tab>
                <Tabs.Tab value="fields">Campos</Tabs.Tab>
                <Tabs.Tab value="storage">Almacén</Tabs.Tab>
                {profile.isAdmin && <Tabs.Tab value="roles">Roles</Tabs.Tab>}
              </Tabs.List>
              <Tabs.Panel value="permissions" pt="md">
                <ExtensionPermissions ext={x} />
              </Tabs.Panel>
              <Tabs.Panel value="log" pt="md">
                <ExtensionLog id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="actions" pt="md">
                <ExtensionActions id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="sources" pt="md">
                <ExtensionSources id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="fields" pt="md">
                <ExtensionFields id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="storage" pt="md">
                <ExtensionStorage id={x.id} />
              </Tabs.Panel>
              {profile.isAdmin && (
                <Tabs.Panel value="roles" pt="md">
                  <ExtensionRoles id={x.id} />
                </Tabs.Panel>
              )}
            </Tabs>
          </>
        )}
      </Loaded>
    </Stack>
  );
}

import { Alert, Anchor, List, Stack, Text } from '@mantine/core';
import { Link } from 'wouter';
import { ApiError } from '../../api/request';
import { messageOf } from '../../components/Problem';

export const tooLargeMessage = 'El paquete pesa más de lo que se admite.';

interface Issue {
  code?: string;
  path?: string;
  message?: string;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

// The lists an error carries, with the heading the screen gives each.
export function detailLists(error: unknown): { title: string; items: string[] }[] {
  if (!(error instanceof ApiError)) return [];
  const d = error.details;
  const lists: { title: string; items: string[] }[] = [];
  if (Array.isArray(d.issues)) {
    const issues = (d.issues as Issue[]).map((i) => (i.path ? `${i.path}: ${i.message ?? ''}` : (i.message ?? '')));
    lists.push({ title: 'Problemas del paquete', items: issues });
  }
  const ids: [string, string][] = [
    ['requirements', 'Extensiones que necesita'],
    ['dependents', 'Extensiones que la necesitan'],
    ['imports', 'Funciones en uso'],
  ];
  for (const [key, title] of ids) {
    const items = texts(d[key]);
    if (items.length) lists.push({ title, items });
  }
  return lists;
}

export function problemMessage(error: unknown): string {
  if (error instanceof ApiError && error.status === 413) return tooLargeMessage;
  return messageOf(error);
}

// A refusal as the server words it, with the lists it carries.
export function ExtensionProblem({ error }: { error: unknown }) {
  const reason = error instanceof ApiError && typeof error.details.reason === 'string' ? error.details.reason : '';
  const backup = error instanceof ApiError && error.code === 'backup-failed';
  return (
    <Alert color="red" role="alert" title="No se pudo completar">
      <Stack gap="xs">
        <Text size="sm">{problemMessage(error)}</Text>
        {detailLists(error).map((l) => (
          <div key={l.title}>
            <Text size="sm" fw={600}>
              {l.title}:
            </Text>
            <List size="sm">
              {l.items.map((item, i) => (
                <List.Item key={i}>{item}</List.Item>
              ))}
            </List>
          </div>
        ))}
        {reason && <Text size="sm">Motivo: {reason}</Text>}
        {backup && (
          <Anchor component={Link} href="~/respaldos" size="sm">
            Ir a Respaldos
          </Anchor>
        )}
      </Stack>
    </Alert>
  );
}

import { sessionKeys } from '../../api/session';
import { Alert, Paper, Stack, Switch, Text } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { settingsApi, type FlagInfo, settingsKeys } from '../../api/settings';
import { Loaded } from '../../components/Loaded';
import { Problem } from '../../components/Problem';

// The modules that can be switched on and off. A switch refused for its
// dependencies shows the server's own words ("Primero enciende: …").
export function FeatureSwitches() {
  const catalog = useQuery({ queryKey: settingsKeys.flagCatalog, queryFn: settingsApi.flagCatalog });
  return (
    <Loaded query={catalog}>
      {(flags) => (
        <Stack maw={720}>
          {flags.map((f) => (
            <FlagRow key={f.key} flag={f} all={flags} />
          ))}
        </Stack>
      )}
    </Loaded>
  );
}

function FlagRow({ flag, all }: { flag: FlagInfo; all: FlagInfo[] }) {
  const client = useQueryClient();
  const set = useMutation({
    mutationFn: (enabled: boolean) => settingsApi.setFlag(flag.key, enabled),
    // The shell's switches too: screens come and go with them.
    onSettled: () => client.invalidateQueries({ queryKey: sessionKeys.flags }),
  });
  const titles = (keys: string[]) => keys.map((k) => all.find((f) => f.key === k)?.title ?? k).join(', ');
  const needs = flag.requires.length > 0 ? `Necesita: ${titles(flag.requires)}.` : '';
  return (
    <Paper withBorder p="sm">
      <Stack gap="xs">
        <Switch
          label={flag.title}
          description={[flag.help, needs].filter(Boolean).join(' ')}
          checked={flag.enabled}
          disabled={set.isPending}
          onChange={(e) => {
            set.reset();
            set.mutate(e.currentTarget.checked);
          }}
        />
        {flag.enabled && !flag.effective && (
          <Alert color="yellow" p="xs">
            Encendido, pero no funciona hasta encender {titles(flag.blockedBy)}.
          </Alert>
        )}
        {set.isError && <Problem error={set.error} />}
        {!set.isError && flag.requiredBy.length > 0 && flag.enabled && (
          <Text size="xs" c="dimmed">
            Lo usan: {titles(flag.requiredBy)}.
          </Text>
        )}
      </Stack>
    </Paper>
  );
}

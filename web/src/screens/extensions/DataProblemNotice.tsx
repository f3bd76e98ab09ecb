import { Alert, Text } from '@mantine/core';
import type { Extension } from '../../api/extensions';

// What the check at the server's start found wrong with the extension's data
// (entities an interrupted install left missing, a damaged entity database).
export function DataProblemNotice({ ext, compact = false }: { ext: Extension; compact?: boolean }) {
  if (!ext.problem) return null;
  return (
    <Alert color="red" p={compact ? 'xs' : undefined} mt={4} title="Sus datos necesitan atención">
      <Text size="xs">{ext.problem}</Text>
    </Alert>
  );
}

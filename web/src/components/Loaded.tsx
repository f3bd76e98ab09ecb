import { Text } from '@mantine/core';
import type { UseQueryResult } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { Loading, Problem } from './Problem';

// A query's data once it is there; meanwhile the wait, a failure with a way
// to try again, or what to say when there is nothing to show.
export function Loaded<T>({
  query,
  empty,
  children,
}: {
  query: UseQueryResult<T>;
  empty?: (data: T) => string | undefined;
  children: (data: T) => ReactNode;
}) {
  if (query.isPending) return <Loading />;
  if (query.isError) return <Problem error={query.error} retry={() => void query.refetch()} />;
  const nothing = empty?.(query.data);
  if (nothing) return <Text c="dimmed">{nothing}</Text>;
  return <>{children(query.data)}</>;
}

import { QueryClient } from '@tanstack/react-query';
import { ApiError } from '../api/request';

// The page's cache rules; tests render under the same ones.
export function newQueryClient(retry = true) {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        refetchOnWindowFocus: false,
        // Refusals are answers: only a lost connection is worth asking again.
        retry:
          retry && ((failures, error) => error instanceof ApiError && error.code === 'network-error' && failures < 2),
      },
    },
  });
}

export const queryClient = newQueryClient();

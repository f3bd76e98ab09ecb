import { QueryClient } from '@tanstack/react-query';
import { ApiError } from '../api/request';

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      staleTime: 30_000,
      refetchOnWindowFocus: false,
      // Refusals are answers: only a lost connection is worth asking again.
      retry: (failures, error) => error instanceof ApiError && error.code === 'network-error' && failures < 2,
    },
  },
});

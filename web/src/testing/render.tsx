import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { newQueryClient } from '../app/queries';
import { theme } from '../app/theme';

// Renders inside the providers the page runs under, with the page's cache
// rules (a given client keeps its cache across renders, as the page does
// across screens), never asking twice after a failure.
export function renderInApp(ui: ReactNode, client: QueryClient = newQueryClient(false)) {
  return render(
    <MantineProvider theme={theme} env="test">
      <Notifications />
      <QueryClientProvider client={client}>{ui}</QueryClientProvider>
    </MantineProvider>,
  );
}

import { useEffect } from 'react';

export const appName = 'Quorvane';

export function titleFor(shown?: string): string {
  return shown ? `${appName} - ${shown}` : appName;
}

// The document title names what is shown.
export function useDocumentTitle(shown?: string) {
  useEffect(() => {
    document.title = titleFor(shown);
  }, [shown]);
}

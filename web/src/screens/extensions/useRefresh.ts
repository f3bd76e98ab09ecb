import { extensionKeys } from '../../api/extensionViews';
import { useQueryClient } from '@tanstack/react-query';
import { type Extension } from '../../api/extensions';

// Every change to one extension refreshes the list and its detail.
export function useRefresh() {
  const client = useQueryClient();
  return (ext?: Extension) => {
    if (ext) client.setQueryData(extensionKeys.detail(ext.id), ext);
    return client.invalidateQueries({ queryKey: extensionKeys.all });
  };
}

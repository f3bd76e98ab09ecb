import { useQuery } from '@tanstack/react-query';
import { usersApi, roleKeys, sectionKeys } from '../../api/users';

export const useRoles = () => useQuery({ queryKey: roleKeys.all, queryFn: usersApi.roles });
// The section table is fixed in the server.
export const useSections = () =>
  useQuery({ queryKey: sectionKeys.all, queryFn: usersApi.sections, staleTime: Infinity });

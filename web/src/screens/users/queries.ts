import { useQuery } from '@tanstack/react-query';
import { usersApi } from '../../api/users';

export const useRoles = () => useQuery({ queryKey: ['roles'], queryFn: usersApi.roles });
// The section table is fixed in the server.
export const useSections = () => useQuery({ queryKey: ['sections'], queryFn: usersApi.sections, staleTime: Infinity });

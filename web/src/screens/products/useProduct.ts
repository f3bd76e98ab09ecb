import { useQuery, type QueryClient } from '@tanstack/react-query';
import { productsApi, type Product, productKeys } from '../../api/products';

// The server has no route for one product: a product opened from a page of
// the list starts from that row, and a product opened by its address (a
// reload) is found in the full list.
export function rememberProduct(client: QueryClient, product: Product) {
  client.setQueryData(productKeys.detail(product.id), product);
}

export function useProduct(id: string) {
  return useQuery({
    queryKey: productKeys.detail(id),
    queryFn: async () => {
      const found = (await productsApi.all()).find((p) => p.id === id);
      if (!found) throw new Error('El producto no existe.');
      return found;
    },
  });
}

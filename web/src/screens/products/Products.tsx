import '../../components/panelSheets';
import { Route, Switch as Routes } from 'wouter';
import { FieldDefinitions } from '../../components/Fields';
import { TabbedScreen } from '../../components/TabbedScreen';
import { ProductDetail } from './ProductDetail';
import { ProductList } from './ProductList';
import { Restock } from './Restock';

export default function Products() {
  return (
    <Routes>
      <Route path="/:id">{(params) => <ProductDetail id={params.id} />}</Route>
      <Route>
        <TabbedScreen
          title="Almacén"
          tabs={[
            { value: 'list', label: 'Productos', panel: <ProductList /> },
            { value: 'restock', label: 'Reabastecer', panel: <Restock /> },
            { value: 'fields', label: 'Campos', panel: <FieldDefinitions entity="product" /> },
          ]}
        />
      </Route>
    </Routes>
  );
}

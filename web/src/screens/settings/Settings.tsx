import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/Switch.css';
import '@mantine/core/styles/SimpleGrid.css';
import '@mantine/core/styles/Image.css';
import { useShell } from '../../app/shellContext';
import { holds } from '../../app/screens';
import { TabbedScreen } from '../../components/TabbedScreen';
import { FeatureSwitches } from './FeatureSwitches';
import { StoreForm } from './StoreForm';
import { Updates } from './Updates';

export default function Settings() {
  const { profile } = useShell();
  const tabs = [{ value: 'store', label: 'Tienda', panel: <StoreForm /> }];
  // The switches are read by those who run the stock or the users.
  if (holds(profile, 'products') || holds(profile, 'users')) {
    tabs.push({ value: 'modules', label: 'Módulos', panel: <FeatureSwitches /> });
  }
  if (profile.role?.superAdmin) tabs.push({ value: 'updates', label: 'Actualizaciones', panel: <Updates /> });
  return <TabbedScreen title="Configuración" tabs={tabs} />;
}

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles';
import './fonts.css';
import './global.css';
import { App } from './app/App';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts.css';
import './global.css';
import { SignIn } from './SignIn';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <SignIn />
  </StrictMode>,
);

import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // The type checker already reports unused names (tsconfig's noUnused*).
      '@typescript-eslint/no-unused-vars': 'off',
      // A finding of the hooks rules is an error, so none is left waiting.
      'react-hooks/exhaustive-deps': 'error',
    },
  },
);

// ESLint's settings for the page (src/): ES modules in a browser, checked by
// ESLint's recommended rules and a few that the page's strict policy and
// plain style ask for. Run by scripts/lint.sh.
import { createRequire } from 'node:module';

// ESLint is installed in build/eslint, not beside this file: its own
// recommended rules are taken from the ESLint that is running.
const js = createRequire(process.argv[1])('@eslint/js');

const browser = Object.fromEntries([
  'window', 'document', 'navigator', 'location', 'history', 'console', 'performance',
  'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame',
  'queueMicrotask', 'getComputedStyle', 'matchMedia', 'structuredClone',
  'Event', 'CustomEvent', 'KeyboardEvent', 'MouseEvent', 'Node', 'Element', 'HTMLElement', 'DocumentFragment',
  'MutationObserver', 'ResizeObserver', 'IntersectionObserver', 'AbortController',
  'Intl', 'URL', 'URLSearchParams', 'TextEncoder', 'TextDecoder', 'Blob',
].map((name) => [name, 'readonly']));

export default [
  js.configs.recommended,
  {
    files: ['src/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: browser },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-script-url': 'error',
      'no-var': 'error',
      'prefer-const': 'error',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      // The page looks for control characters on purpose (a line break in a mail address).
      'no-control-regex': 'off',
    },
  },
  // The shell injects the bridge as a plain script before the page's own.
  {
    files: ['src/bridge.js'],
    languageOptions: { sourceType: 'script' },
  },
];

// @ts-check
// The web interface's lint: typescript-eslint's and angular-eslint's recommended sets, and the folder layering.
const { defineConfig } = require('eslint/config');
const tseslint = require('typescript-eslint');
const angular = require('angular-eslint');

// The base of the interface, below every feature folder: bridge/ (the page's end of the core's IPC), core/ (the
// services over it, the bus, errors and notices, records and ids), shared/ (plain widgets), and testing/ (fakes
// for the specs). Each lists the folders it may import from; any other folder of src/app/ is a feature, and the
// composition root (startup/) sits above them all.
const BASE_FOLDERS = {
  bridge: ['bridge', 'testing'],
  testing: ['testing', 'bridge'],
  core: ['core', 'bridge', 'testing'],
  shared: ['shared', 'core', 'bridge', 'testing'],
};
const DEEPEST = 5;

// A relative import climbs as many folders as its file lies deep and then names a folder of src/app/; the rule is
// written once per depth, since the import text is all that no-restricted-imports sees. The base's folders are
// two deep today; files deeper than DEEPEST would go unchecked.
function layerRules() {
  return Object.entries(BASE_FOLDERS).flatMap(([folder, allowed]) =>
    Array.from({ length: DEEPEST }, (_, depth) => ({
      files: [`src/app/${folder}/${'*/'.repeat(depth)}*.ts`],
      rules: {
        'no-restricted-imports': [
          'error',
          {
            patterns: [
              {
                regex: `^(\\.\\./){${depth + 1}}(?!\\.\\./)(?!(${allowed.join('|')})(/|$))`,
                message: `${folder}/ is part of the interface's base and imports only from ${allowed.join(', ')}; move the piece it needs down, or pass it in from the feature.`,
              },
            ],
          },
        ],
      },
    })),
  );
}

module.exports = defineConfig(
  { ignores: ['dist/', 'out-tsc/', '.angular/', 'node_modules/'] },
  {
    files: ['**/*.ts'],
    extends: [tseslint.configs.recommended, angular.configs.tsRecommended],
    processor: angular.processInlineTemplates,
    rules: {
      // Services take what they use as constructor arguments, given by their providers' factories, so that a spec
      // makes one with plain fakes and no injector.
      '@angular-eslint/prefer-inject': 'off',
      // `_` names what is left out on purpose: a rest sibling, a parameter an interface makes us accept.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true }],
      // A variable that a callback reads before its one assignment cannot become a const declared after it.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
    },
  },
  {
    files: ['**/*.html'],
    extends: [angular.configs.templateRecommended],
  },
  ...layerRules(),
);

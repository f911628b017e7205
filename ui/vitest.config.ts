import { defineConfig } from 'vitest/config';

// The suites run beside the native tests on a loaded machine, and the store's tests start a SQLite process per
// call: the per-test limit leaves room for that, while a test that hangs still ends.
export default defineConfig({
  test: {
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});

// Types of the conversion functions, for the tests that convert real specs with them.
export interface ConvertOptions {
  command?: string;
  load?: (name: string) => Promise<unknown>;
}
export function convertSpec(spec: unknown, options?: ConvertOptions): Promise<Record<string, unknown> | undefined>;
export function countBindings(spec: unknown, counts?: Record<string, number>): Record<string, number>;

// Paces loads that follow quick user steps (a file chosen after another, a commit after another): the first
// start runs at once, a start within the pace of the previous one waits out the pace and replaces any start
// still waiting, so that only where the user stops is loaded.

export const LOAD_PACE_MS = 120;

export class LoadPacer {
  private lastStart = Number.NEGATIVE_INFINITY;
  private waiting?: ReturnType<typeof setTimeout>;

  constructor(
    private readonly paceMs = LOAD_PACE_MS,
    private readonly now: () => number = () => Date.now(),
  ) {}

  start(load: () => void): void {
    if (this.waiting !== undefined) clearTimeout(this.waiting);
    this.waiting = undefined;
    const at = this.now();
    const quick = at - this.lastStart < this.paceMs;
    this.lastStart = at;
    if (!quick) {
      load();
      return;
    }
    this.waiting = setTimeout(() => {
      this.waiting = undefined;
      this.lastStart = this.now();
      load();
    }, this.paceMs);
  }

  cancel(): void {
    if (this.waiting !== undefined) clearTimeout(this.waiting);
    this.waiting = undefined;
  }
}

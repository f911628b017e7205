import { CommandHistoryRepository } from './command-history-repository';
import { backoffMs, QUEUE_LIMIT, SessionCommandLog } from './session-command-log';

const context = { shellType: 'Bash' as const, backendOs: 'linux' as const };

function setup(open: () => Promise<CommandHistoryRepository>) {
  const reports: { context: Record<string, unknown>; notify: boolean }[] = [];
  const sleeps: number[] = [];
  let clock = 0;
  const log = new SessionCommandLog({
    db: { select: async () => [], execute: async () => ({ rowsAffected: 0, lastInsertId: 0 }), batch: async () => [] },
    faults: { report: (_error, ctx, notify) => void reports.push({ context: ctx, notify }) },
    now: () => clock,
    sleep: async (ms) => void sleeps.push(ms),
    open: () => open(),
  });
  return { log, reports, sleeps, advance: (ms: number) => (clock += ms) };
}

const repository = {} as CommandHistoryRepository;

describe('session command log', () => {
  it.each([
    [0, 0],
    [2, 0],
    [3, 1000],
    [4, 2000],
    [5, 4000],
    [8, 30000],
    [20, 30000],
  ])('after %i failures in a row the next write waits %i ms', (failures, wait) => {
    expect(backoffMs(failures)).toBe(wait);
  });

  it('drops the oldest of 257 writes queued before the store opens', async () => {
    const { log } = setup(async () => repository);
    const ran: number[] = [];
    for (let i = 0; i <= QUEUE_LIMIT; i++) log.write(async () => void ran.push(i));
    expect(log.droppedCount).toBe(1);
    await log.open(context, {} as never, 'TE1');
    await vi.waitFor(() => expect(ran).toHaveLength(QUEUE_LIMIT));
    expect(ran[0]).toBe(1);
  });

  it('retries a failed write once, counts it dropped, notifies once per run of failures and backs off', async () => {
    const { log, reports, sleeps } = setup(async () => repository);
    await log.open(context, {} as never, 'TE1');
    let attempts = 0;
    const failing = async () => {
      attempts++;
      throw new Error('database is locked');
    };
    for (let i = 0; i < 5; i++) log.write(failing);
    await vi.waitFor(() => expect(reports).toHaveLength(5));
    expect(attempts).toBe(10);
    expect(reports.map((r) => [r.context['dropped'], r.notify])).toEqual([
      ['1', true],
      ['2', false],
      ['3', false],
      ['4', false],
      ['5', false],
    ]);
    expect(sleeps).toEqual([1000, 2000]);
    log.write(async () => undefined);
    log.write(failing);
    await vi.waitFor(() => expect(reports).toHaveLength(6));
    expect(reports[5].notify).toBe(true);
  });

  it('gives fallbacks without a store and forgets a transition source after 30 minutes', async () => {
    const { log, reports, advance } = setup(() => Promise.reject(new Error('database is not open')));
    await log.open(context, {} as never, 'TE1');
    expect(reports.map((r) => r.context['operation'])).toEqual(['open']);
    expect(await log.hasAnyCommands()).toBe(true);
    expect(await log.searchCommands('git', '/')).toEqual([]);
    log.recordExecutionForTransition('make');
    advance(1_800_000);
    expect(log.transitionSourceCommand()).toBe('make');
    advance(1);
    expect(log.transitionSourceCommand()).toBeUndefined();
  });
});

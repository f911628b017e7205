import { inNextTask, nextTask } from './next-task';

describe('inNextTask', () => {
  it('runs callbacks in their order, after the current task and its microtasks', async () => {
    const order: string[] = [];
    inNextTask(() => order.push('first'));
    queueMicrotask(() => order.push('microtask'));
    inNextTask(() => order.push('second'));
    order.push('task');
    await nextTask();
    expect(order).toEqual(['task', 'microtask', 'first', 'second']);
  });

  it('runs a callback queued by a running one in a later task, not in the same turn', async () => {
    const order: string[] = [];
    inNextTask(() => {
      order.push('outer');
      inNextTask(() => order.push('inner'));
      queueMicrotask(() => order.push('outer microtask'));
    });
    await nextTask();
    expect(order).toEqual(['outer', 'outer microtask']);
    await nextTask();
    expect(order).toEqual(['outer', 'outer microtask', 'inner']);
  });
});

import { ChangeDetectionStrategy, Component, OnInit, computed, signal } from '@angular/core';
import { coreBridge } from '../bridge/ipc';
import { runBench } from './bridge-bench';
import { BridgeProbe, StepState } from './bridge-probe';

const MARKS: Record<StepState, string> = { waiting: '…', passed: '✓', failed: '✗' };

// The first page of the interface: shows that commands, events and channels reach this window.
@Component({
  selector: 'velto-bridge-check',
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './bridge-check.html',
  styleUrl: './bridge-check.css',
})
export class BridgeCheck implements OnInit {
  protected readonly probe = signal<BridgeProbe | undefined>(undefined);
  protected readonly failure = signal('');
  protected readonly bench = signal('');
  protected readonly state = computed<StepState>(() => {
    const probe = this.probe();
    if (this.failure()) return 'failed';
    if (!probe) return 'waiting';
    const steps = Object.values(probe.steps());
    if (steps.includes('failed')) return 'failed';
    return steps.every((step) => step === 'passed') ? 'passed' : 'waiting';
  });
  protected readonly marks = MARKS;

  ngOnInit(): void {
    let bridge;
    try {
      bridge = coreBridge();
    } catch (error: unknown) {
      this.failure.set(error instanceof Error ? error.message : String(error));
      return;
    }
    if (location.hash === '#bench') {
      this.bench.set('running');
      runBench(bridge).then(
        (summary) => this.bench.set(summary),
        (error: unknown) => this.bench.set(`failed: ${JSON.stringify(error)}`),
      );
      return;
    }
    const probe = new BridgeProbe(bridge);
    this.probe.set(probe);
    void probe.run();
  }
}

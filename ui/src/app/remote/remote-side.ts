// The "Remote Machines" side panel: the paired machines with their connection and their shells, the shells that
// paired machines opened here, the pairing form and the rename form.

import { ChangeDetectionStrategy, Component, computed, inject, input, OnDestroy, output, signal } from '@angular/core';
import { mdiConsole, mdiDotsHorizontal, mdiPlus, mdiViewSplitVertical } from '@mdi/js';
import { ConfigService } from '../settings/config-service';
import { ConfirmDialog, DialogService } from '../shared/dialog';
import { ContextMenuItem, ContextMenuOverlayService } from '../shared/context-menu';
import { NOTICE_SINK } from '../core/notices';
import { HostRow, openTimeText, relayOf } from './remote-model';
import { openedHereSections, RowGroup, rowFacts, Section, sectionsOf } from './remote-groups';
import { ReachableDialog, TRUST_SENTENCE } from './remote-dialogs';
import { RemoteService } from './remote-service';
import { RemoteHosts, RemoteSessions } from './remote-state';

export const WAY_HINTS = {
  direct: 'Connected directly, from machine to machine.',
  relay: 'Connected through the relay, which passes on what it cannot read. Velto switches to a direct connection as soon as it finds one.',
};

export const DECLINED_TEXT = 'Not paired: it was not confirmed on both machines. Pairing has to be open there too.';

@Component({
  selector: 'app-remote-shell-row',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="row" [title]="facts().tooltip" (click)="show.emit()">
      <svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="row().shells.length > 1 ? splitIcon : shellIcon" /></svg>
      <span class="name">{{ row().name }}</span>
      @if (row().shells.length > 1) {
        <span class="count">{{ row().shells.length }} shells</span>
      }
      @if (facts().where; as where) {
        <span class="where">{{ where }}</span>
      }
      @if (facts().canEnd) {
        <button type="button" class="end" title="End the shell" aria-label="End the shell" (click)="$event.stopPropagation(); end.emit()">✕</button>
      }
      @if (facts().canBringHere) {
        <button type="button" class="here" [title]="facts().bringTooltip" [attr.aria-label]="facts().bringTooltip"
                (click)="$event.stopPropagation(); show.emit()">⇲</button>
      }
    </div>
  `,
  styles: `
    .row { display: flex; align-items: center; gap: 6px; padding: 3px 8px 3px 28px; cursor: pointer; border-radius: 4px; }
    .row:hover { background: color-mix(in srgb, var(--tint) 6%, transparent); }
    .icon { width: 14px; height: 14px; fill: currentColor; flex: none; opacity: 0.8; }
    .name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .count, .where { opacity: 0.65; font-size: 0.9em; white-space: nowrap; }
    button { background: none; border: 0; color: inherit; cursor: pointer; padding: 0 2px; }
  `,
})
export class RemoteShellRow {
  readonly row = input.required<RowGroup>();
  readonly show = output<void>();
  readonly end = output<void>();
  protected readonly facts = computed(() => rowFacts(this.row()));
  protected readonly shellIcon = mdiConsole;
  protected readonly splitIcon = mdiViewSplitVertical;
}

type Step = 'choosing' | 'asking' | 'comparing' | 'confirmed' | 'paired';

@Component({
  selector: 'app-remote-pair-form',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="bar">
      <button type="button" class="back" title="Back to the machines" aria-label="Back to the machines" (click)="back.emit()">←</button>
      <span class="title">Pair with a machine</span>
    </div>
    @switch (view()) {
      @case ('unavailable') {
        <p class="failure">{{ unavailableReason() }}</p>
      }
      @case ('paired') {
        <p>Paired with {{ partner() }}.</p>
        <button type="button" class="primary" (click)="back.emit()">Done</button>
      }
      @case ('comparing') {
        <p>Does {{ partner() }} show this exact number?</p>
        <p class="hint">{{ trust }}</p>
        <div class="code">{{ code() }}</div>
        <div class="buttons">
          <button type="button" (click)="answer(false)">No</button>
          <button type="button" class="primary" (click)="answer(true)">Pair machines</button>
        </div>
      }
      @case ('confirmed') {
        <p>Confirm the number on {{ partner() }} too…</p>
      }
      @case ('asking') {
        <p>Asking {{ partner() }}… Continue there.</p>
      }
      @case ('ended') {
        <p>Pairing ended. No machine can find or ask this one now.</p>
        <button type="button" class="primary" (click)="openAgain()">Open again</button>
      }
      @default {
        <p class="open-for">Pairing is on for {{ remaining() }}. Other machines can ask to pair with this one.</p>
        @if (invitation() !== undefined) {
          <div class="tabs" role="tablist">
            <button type="button" role="tab" [class.active]="shownWay() === 'nearby'" (click)="way.set('nearby')">Same network</button>
            <button type="button" role="tab" [class.active]="shownWay() === 'invitation'" (click)="way.set('invitation')">Different network</button>
          </div>
        }
        @if (shownWay() === 'nearby') {
          <p class="hint">Open this page on the other machine too. It shows up here.</p>
          @for (machine of nearby(); track machine.id) {
            <div class="nearby"><span class="name">{{ machine.name }}</span><button type="button" (click)="pair(machine.id, machine.name)">Pair</button></div>
          } @empty {
            <p class="hint">Looking for machines…</p>
          }
          @if (error(); as e) { <p class="failure">{{ e }}</p> }
          @if (invitation() !== undefined) {
            <p class="hint">Not listed? <button type="button" class="link" (click)="way.set('invitation')">Try a different network</button>.</p>
          } @else {
            <p class="hint">Not listed? A machine in another network is reached through a relay: name one in Settings, under Remote Machines (<code>feature.remote.relay</code>), on both machines.</p>
          }
        } @else {
          <p class="hint">One machine sends its invitation, the other enters it. The machine whose invitation is entered needs this page open.</p>
          <h4>Send this machine's invitation</h4>
          <div class="invitation"><code>{{ invitation() }}</code><button type="button" (click)="copy()">{{ copied() ? 'Copied ✓' : 'Copy' }}</button></div>
          @if (relayProblem(); as problem) {
            <p class="failure">Other machines cannot use it now: {{ problem }}</p>
          }
          <h4>Or enter the other machine's invitation</h4>
          <div class="enter">
            <input #field type="text" placeholder="Paste invitation" spellcheck="false" [value]="entered()" (input)="entered.set(field.value)" />
            <button type="button" [disabled]="!entered().trim()" (click)="pair(entered().trim())">Pair</button>
          </div>
          @if (error(); as e) { <p class="failure">{{ e }}</p> }
        }
      }
    }
  `,
  styles: `
    :host { display: block; padding: 0 10px 10px; }
    .bar { display: flex; align-items: center; gap: 6px; padding: 6px 0; }
    .title { font-weight: 600; }
    button { cursor: pointer; }
    .back, .link { background: none; border: 0; color: inherit; padding: 0; }
    .link { text-decoration: underline; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
    .tabs { display: flex; gap: 4px; margin: 8px 0; }
    .tabs .active { font-weight: 600; border-bottom: 2px solid var(--highlight, #3d8fd6); }
    .hint { opacity: 0.75; }
    .failure { color: var(--color-red, #e06c75); }
    .code { font-family: monospace; font-size: 2rem; letter-spacing: 0.3em; margin: 8px 0 12px; }
    .nearby, .invitation, .enter { display: flex; gap: 6px; align-items: center; margin: 4px 0; }
    .nearby .name, .invitation code, .enter input { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; }
    .buttons { display: flex; gap: 8px; }
  `,
})
export class RemotePairForm implements OnDestroy {
  private readonly service = inject(RemoteService);
  private readonly notices = inject(NOTICE_SINK);
  private readonly pairing = this.service.pairing;
  readonly back = output<void>();
  // Asks to make this machine reachable before it opens again; false keeps it closed.
  readonly agree = input<() => Promise<boolean>>(async () => true);

  protected readonly trust = TRUST_SENTENCE;
  protected readonly step = signal<Step>('choosing');
  protected readonly way = signal<'nearby' | 'invitation'>('nearby');
  protected readonly ended = signal(false);
  protected readonly partner = signal('');
  protected readonly code = signal('');
  protected readonly error = signal<string | undefined>(undefined);
  protected readonly entered = signal('');
  protected readonly copied = signal(false);
  private readonly now = signal(Date.now());
  private readonly ticker = setInterval(() => this.tick(), 1000);
  private pendingAnswer?: (yes: boolean) => void;
  private copiedTimer?: ReturnType<typeof setTimeout>;

  protected readonly nearby = computed(() => {
    const state = this.pairing.state();
    return state.available ? state.nearby : [];
  });
  protected readonly invitation = computed(() => {
    const state = this.pairing.state();
    return state.available ? state.invitation : undefined;
  });
  protected readonly relayProblem = computed(() => {
    const state = this.pairing.state();
    return state.available ? state.relayProblem : undefined;
  });
  protected readonly unavailableReason = computed(() => {
    const state = this.pairing.state();
    return state.available ? '' : state.reason;
  });
  protected readonly remaining = computed(() => {
    const state = this.pairing.state();
    return state.available && state.openUntil !== undefined ? openTimeText(state.openUntil - this.now()) : openTimeText(0);
  });
  protected readonly shownWay = computed(() => (this.view() === 'nearby' ? 'nearby' : this.way()));
  protected readonly view = computed(() => {
    if (!this.pairing.state().available) return 'unavailable';
    const step = this.step();
    if (step !== 'choosing') return step;
    if (this.ended()) return 'ended';
    return this.invitation() !== undefined ? 'choosing' : 'nearby';
  });

  constructor() {
    this.setOpen(true);
  }

  ngOnDestroy(): void {
    clearInterval(this.ticker);
    clearTimeout(this.copiedTimer);
    this.setOpen(false);
  }

  private setOpen(open: boolean): void {
    this.pairing.setOpen(open).catch(() => {
      if (open) this.notices.publish({ header: 'Pairing could not be switched on', type: 'error', timestamp: Date.now() });
    });
  }

  private tick(): void {
    this.now.set(Date.now());
    const state = this.pairing.state();
    if (this.step() === 'choosing' && state.available && state.openUntil !== undefined && state.openUntil <= this.now()) this.ended.set(true);
  }

  protected async openAgain(): Promise<void> {
    if (!(await this.agree()())) return;
    this.ended.set(false);
    this.setOpen(true);
  }

  protected async pair(id: string, name?: string): Promise<void> {
    this.error.set(undefined);
    this.partner.set(name ?? this.pairing.nameOf(id) ?? 'the other machine');
    this.step.set('asking');
    try {
      const paired = await this.pairing.pair(id, (request) => {
        this.partner.set(request.name);
        this.code.set(request.check);
        this.pendingAnswer = request.answer;
        this.step.set('comparing');
      });
      this.partner.set(paired);
      this.entered.set('');
      this.step.set('paired');
    } catch (error: unknown) {
      const code = (error as { code?: string }).code;
      this.error.set(code === 'pairingDeclined' ? DECLINED_TEXT : error instanceof Error ? error.message : String(error));
      this.step.set('choosing');
    } finally {
      this.pendingAnswer = undefined;
    }
  }

  protected answer(yes: boolean): void {
    this.pendingAnswer?.(yes);
    this.pendingAnswer = undefined;
    if (yes) this.step.set('confirmed');
  }

  protected async copy(): Promise<void> {
    const text = this.invitation();
    if (!text) return;
    await navigator.clipboard.writeText(text).catch(() => undefined);
    this.copied.set(true);
    clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => this.copied.set(false), 2000);
  }
}

@Component({
  selector: 'app-remote-host-form',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="bar">
      <button type="button" class="back" title="Back to the machines" aria-label="Back to the machines" (click)="back.emit()">←</button>
      <span class="title">Rename {{ host().name }}</span>
    </div>
    <label>Name <input #field type="text" placeholder="office" [value]="name()" (input)="name.set(field.value)" (keydown.enter)="save()" /></label>
    <button type="button" [disabled]="saving() || !name().trim()" (click)="save()">Save</button>
    @if (error(); as e) { <p class="failure">{{ e }}</p> }
  `,
  styles: `
    :host { display: block; padding: 0 10px 10px; }
    .bar { display: flex; align-items: center; gap: 6px; padding: 6px 0; }
    .title { font-weight: 600; }
    .back { background: none; border: 0; color: inherit; cursor: pointer; }
    label { display: flex; gap: 6px; align-items: center; margin-bottom: 8px; }
    .failure { color: var(--color-red, #e06c75); }
  `,
})
export class RemoteHostForm {
  private readonly service = inject(RemoteService);
  readonly host = input.required<HostRow>();
  readonly back = output<void>();
  protected readonly name = signal('');
  protected readonly saving = signal(false);
  protected readonly error = signal<string | undefined>(undefined);

  protected async save(): Promise<void> {
    const name = this.name().trim();
    if (!name || this.saving()) return;
    this.saving.set(true);
    const failure = await this.service.renameHost(this.host().id, name);
    this.saving.set(false);
    if (failure === undefined) this.back.emit();
    else this.error.set(failure);
  }
}

type PanelView = { kind: 'tree' } | { kind: 'pair' } | { kind: 'rename'; host: HostRow };

@Component({
  selector: 'app-remote-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [RemoteShellRow, RemotePairForm, RemoteHostForm],
  template: `
    @switch (panelView().kind) {
      @case ('pair') {
        <app-remote-pair-form [agree]="agreeFn" (back)="panelView.set({ kind: 'tree' })" />
      }
      @case ('rename') {
        <app-remote-host-form [host]="renamed()!" (back)="panelView.set({ kind: 'tree' })" />
      }
      @default {
        <div class="bar">
          <span class="title">Remote Machines</span>
          <button type="button" class="pair" title="Pair with a machine" aria-label="Pair with a machine" (click)="openPairForm()">
            <svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="plusIcon" /></svg>
          </button>
        </div>
        @if (topFailure(); as failure) { <p class="failure">{{ failure }}</p> }
        @for (host of hosts(); track host.id) {
          <div class="machine" [attr.data-machine]="host.id">
            <div class="head">
              <span class="dot" [class]="dotOf(host)"></span>
              <button type="button" class="name" (click)="nameClicked(host)">{{ host.name }}</button>
              <span class="way" [title]="wayHint(host)">{{ wayText(host) }}</span>
              @if (host.profiles.length) {
                <button type="button" class="new-shell" [title]="'New shell on ' + host.name" [attr.aria-label]="'New shell on ' + host.name"
                        (click)="service.openShell(host.id)" (contextmenu)="profileMenu($event, host)">
                  <svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="plusIcon" /></svg>
                </button>
              }
              <button type="button" class="more" title="More" aria-label="More" (click)="moreMenu($event, host)">
                <svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="moreIcon" /></svg>
              </button>
            </div>
            @if (failureOf(host); as failure) { <p class="failure indented">{{ failure }}</p> }
            @if (host.connection === 'connecting') {
              <p class="note">Connecting to {{ host.name }}...</p>
            } @else if (host.connection === 'connected' && !folded().has(host.id)) {
              @switch (shellsOf(host.id).status) {
                @case ('loading') { <p class="note">Looking for shells...</p> }
                @case ('failed') { <p class="note failure">{{ failedReason(host.id) }}</p> }
                @default {
                  @for (section of sectionsFor(host.id); track section.key) {
                    <div class="section" [style.--ws-color]="section.color ? 'var(--color-' + section.color + ')' : null">{{ section.heading }}</div>
                    @for (row of section.rows; track row.key) {
                      <app-remote-shell-row [row]="row" (show)="service.show(host.id, row.shells)" (end)="service.end(host.id, row.shells[0])" />
                    }
                  } @empty {
                    <p class="note">No shells are running.</p>
                  }
                }
              }
            }
          </div>
        } @empty {
          <p class="note">No remotes yet. Pair with another machine to open its shells here.</p>
        }
        @for (section of openedHere(); track section.key) {
          <div class="section heading">{{ section.heading }}</div>
          @for (row of section.rows; track row.key) {
            <app-remote-shell-row [row]="row" (show)="service.showOpenedHere(row.shells[0])" (end)="service.end(undefined, row.shells[0])" />
          }
        }
      }
    }
  `,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; overflow: auto; }
    .bar { display: flex; justify-content: space-between; align-items: center; padding: 6px 8px; }
    .title { font-weight: 600; }
    button { background: none; border: 0; color: inherit; cursor: pointer; }
    svg { width: 16px; height: 16px; fill: currentColor; }
    .machine { padding: 2px 0; }
    .head { display: flex; align-items: center; gap: 6px; padding: 3px 8px; }
    .head .name { flex: 1; min-width: 0; text-align: left; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding: 0; font-weight: 600; }
    .dot { width: 8px; height: 8px; border-radius: 50%; flex: none; background: #777; }
    .dot.on { background: var(--color-green, #98c379); }
    .dot.pending { background: var(--color-yellow, #e5c07b); }
    .way, .note { opacity: 0.7; font-size: 0.9em; }
    .note { margin: 2px 8px 2px 28px; }
    .failure { color: var(--color-red, #e06c75); margin: 2px 8px; }
    .failure.indented { margin-left: 28px; }
    .section { margin: 4px 8px 0 20px; font-size: 0.85em; opacity: 0.8; border-left: 3px solid var(--ws-color, transparent); padding-left: 4px; }
    .section.heading { margin-left: 8px; font-weight: 600; opacity: 0.9; }
  `,
})
export class RemoteSide {
  protected readonly service = inject(RemoteService);
  private readonly remoteHosts = inject(RemoteHosts);
  private readonly sessions = inject(RemoteSessions);
  private readonly dialogs = inject(DialogService);
  private readonly menus = inject(ContextMenuOverlayService);
  private readonly config = inject(ConfigService);

  protected readonly plusIcon = mdiPlus;
  protected readonly moreIcon = mdiDotsHorizontal;
  protected readonly panelView = signal<PanelView>({ kind: 'tree' });
  protected readonly folded = signal<ReadonlySet<string>>(new Set());
  protected readonly hosts = this.remoteHosts.rows;
  protected readonly renamed = computed(() => {
    const view = this.panelView();
    return view.kind === 'rename' ? view.host : undefined;
  });
  protected readonly topFailure = computed(() => {
    const failure = this.service.failure();
    return failure && !failure.host ? failure.message : undefined;
  });
  protected readonly openedHere = computed<Section[]>(() => openedHereSections(this.sessions.openedHere(), (machine) => this.service.pairing.labelOf(machine)));
  protected readonly agreeFn = () => this.agree();
  private agreeing?: Promise<boolean>;

  protected dotOf(host: HostRow): string {
    return `dot ${host.connection === 'connected' ? 'on' : host.connection === 'connecting' ? 'pending' : 'off'}`;
  }

  protected wayText(host: HostRow): string {
    if (host.connection === 'connected') return host.way === 'direct' ? 'direct' : host.way === 'relay' ? 'via relay' : 'connected';
    return host.connection === 'connecting' ? 'connecting' : 'offline';
  }

  protected wayHint(host: HostRow): string {
    return host.connection === 'connected' && host.way ? WAY_HINTS[host.way] : '';
  }

  protected failureOf(host: HostRow): string | undefined {
    const failure = this.service.failure();
    return failure?.host === host.id ? failure.message : undefined;
  }

  protected shellsOf(host: string) {
    return this.sessions.byHost().get(host) ?? { status: 'loading' as const };
  }

  protected failedReason(host: string): string {
    const shells = this.shellsOf(host);
    return shells.status === 'failed' ? shells.reason : '';
  }

  protected sectionsFor(host: string): Section[] {
    const shells = this.shellsOf(host);
    return shells.status === 'loaded' ? sectionsOf(shells.sessions) : [];
  }

  protected nameClicked(host: HostRow): void {
    if (host.connection === 'disconnected') {
      void this.service.connect(host.id);
      return;
    }
    if (host.connection !== 'connected') return;
    const folded = new Set(this.folded());
    if (folded.has(host.id)) folded.delete(host.id);
    else folded.add(host.id);
    this.folded.set(folded);
  }

  protected profileMenu(event: MouseEvent, host: HostRow): void {
    event.preventDefault();
    this.menus.open(event, { items: host.profiles.map((profile) => ({ label: profile, action: () => void this.service.openShell(host.id, profile) })) });
  }

  protected moreMenu(event: MouseEvent, host: HostRow): void {
    const items: ContextMenuItem[] = host.profiles.map((profile) => ({
      label: `New ${profile} shell`,
      action: () => void this.service.openShell(host.id, profile),
    }));
    if (items.length) items.push({ kind: 'separator' });
    if (host.connection === 'connected') items.push({ label: 'Disconnect', action: () => void this.service.disconnect(host.id) });
    else if (host.connection === 'connecting') items.push({ label: 'Cancel', action: () => void this.service.disconnect(host.id) });
    else items.push({ label: 'Connect', action: () => void this.service.connect(host.id) });
    items.push({ label: 'Rename', action: () => this.panelView.set({ kind: 'rename', host }) });
    items.push({ label: 'Remove', action: () => void this.confirmRemove(host) });
    this.menus.open(event, { items }, { toggle: true }, event.currentTarget as Element);
  }

  private async confirmRemove(host: HostRow): Promise<void> {
    const ref = this.dialogs.open<boolean>(ConfirmDialog, {
      title: 'Remote Machines',
      data: {
        message: `Remove ${host.name}? This disconnects it and ends the shells it started here. To reconnect, pair again.`,
        confirmLabel: 'Remove',
        cancelLabel: 'Cancel',
      },
    });
    if (await ref.result) await this.service.removeHost(host.id);
  }

  protected async openPairForm(): Promise<void> {
    if (await this.agree()) this.panelView.set({ kind: 'pair' });
  }

  // Given when a machine is paired already; else asked once at a time.
  private agree(): Promise<boolean> {
    if (this.service.pairing.machines().length) return Promise.resolve(true);
    if (this.agreeing) return this.agreeing;
    const feature = this.config.config['feature'] as { remote?: { relay?: unknown } } | undefined;
    const ref = this.dialogs.open<boolean>(ReachableDialog, {
      title: 'Make this machine reachable?',
      width: '34rem',
      data: { relay: relayOf(feature?.remote?.relay) },
    });
    this.agreeing = ref.result.then((answer) => answer === true).finally(() => (this.agreeing = undefined));
    return this.agreeing;
  }
}

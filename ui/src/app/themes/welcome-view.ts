// `app-welcome`: the welcome page of a first start (welcome-page.ts holds its state), in a chunk of its own that
// only a first start loads.

import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { ThemePicker } from './theme-picker';
import { themeOf } from './themes';
import { PRIVACY_URL, WelcomeService } from './welcome-page';
import { effectiveDefault, SHORTCUT_ROWS } from './welcome-choices';

@Component({
  selector: 'app-welcome',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ThemePicker],
  template: `
    <header>
      <h1>Welcome to Velto</h1>
      <p>A few choices before your first terminal. You can change each of them later in the settings.</p>
    </header>
    <nav class="steps">
      @for (name of welcome.steps; track name; let i = $index) {
        <button type="button" [class.current]="i === welcome.step()" (click)="welcome.goTo(i)">{{ i + 1 }}. {{ name }}</button>
      }
    </nav>
    <section class="step">
      @switch (current()) {
        @case ('Theme') {
          <h2>How should Velto look?</h2>
          <app-theme-picker [selected]="theme()" (picked)="welcome.pickTheme($event)" />
        }
        @case ('Shells') {
          <h2>Which shells do you use?</h2>
          @for (shell of choices().shells; track shell.info.path; let i = $index) {
            <div class="shell">
              <label><input type="checkbox" [checked]="shell.on" (change)="welcome.toggleShell(i)" /> {{ shell.info.name }}</label>
              <span class="path" [title]="shell.info.path">{{ shell.info.path }}</span>
              <label><input type="radio" name="default-shell" [disabled]="!shell.on" [checked]="i === defaultShell()" (change)="welcome.chooseDefault(i)" /> Default</label>
            </div>
          } @empty {
            <p>No shell was found on your computer. You can add one later in the settings.</p>
          }
        }
        @case ('Shortcuts') {
          <h2>How should shortcuts work?</h2>
          <label class="choice">
            <input type="radio" name="shortcuts" [checked]="choices().shortcuts === 'app'" (change)="welcome.setShortcuts('app')" />
            <strong>Like an app</strong> Ctrl+T opens a tab and Ctrl+V pastes, as in your browser.
          </label>
          <label class="choice">
            <input type="radio" name="shortcuts" [checked]="choices().shortcuts === 'terminal'" (change)="welcome.setShortcuts('terminal')" />
            <strong>Like a terminal</strong> Velto uses Ctrl+Shift. Ctrl+W, Ctrl+P and the other Ctrl keys stay with your shell.
          </label>
          <table>
            <caption>Shortcuts compared</caption>
            <tr><th></th><th>Like an app</th><th>Like a terminal</th></tr>
            @for (row of rows; track row.action) {
              <tr><td>{{ row.what }}</td><td>{{ row.app }}</td><td>{{ row.terminal }}</td></tr>
            }
          </table>
        }
        @case ('Updates') {
          <h2>Should Velto look for updates?</h2>
          @if (!welcome.hasUpdateFeed()) {
            <p class="no-feed" role="note">
              This build of Velto has no update feed: it cannot look for updates. Newer versions come from where you got
              this one.
            </p>
          }
          <label class="choice">
            <input type="radio" name="updates" [checked]="choices().updates" (change)="welcome.setUpdates(true)" />
            <strong>Yes, look for updates</strong> You hear when a new version is ready.
          </label>
          <label class="choice">
            <input type="radio" name="updates" [checked]="!choices().updates" (change)="welcome.setUpdates(false)" />
            <strong>No</strong> You can look yourself any time under About Velto.
          </label>
          <p class="privacy">
            When Velto starts and every few hours, it asks the update server for a new version, sending the installed
            version, your system and the kind of installation.
            <a href="#" (click)="openPrivacy($event)">Privacy</a>
          </p>
        }
      }
    </section>
    <footer>
      @if (welcome.step() > 0) {
        <button type="button" (click)="welcome.goTo(welcome.step() - 1)">Back</button>
      }
      @if (last()) {
        <button type="button" class="primary" (click)="welcome.start()">Start</button>
      } @else {
        <button type="button" class="primary" (click)="welcome.goTo(welcome.step() + 1)">Next</button>
      }
    </footer>
  `,
  styles: `
    :host { display: flex; flex-direction: column; gap: 16px; box-sizing: border-box; height: 100%; padding: 24px 32px; max-width: 760px; margin: 0 auto; font-family: var(--app-font-family); color: var(--foreground-color); }
    header h1 { margin: 0 0 8px; }
    header p { margin: 0; }
    /* A step taller than the window scrolls inside; the footer with Next stays in sight. */
    .step { flex: 1 1 auto; min-height: 0; overflow-y: auto; }
    header, .steps, footer { flex: none; }
    a { color: var(--highlight-color); }
    .steps { display: flex; gap: 8px; }
    .steps .current { font-weight: bold; }
    .shell { display: flex; gap: 12px; align-items: center; }
    .path { opacity: 0.7; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .choice { display: block; margin: 6px 0; }
    .no-feed { color: var(--color-warning, inherit); }
    footer { display: flex; justify-content: flex-end; gap: 8px; }
  `,
})
export class WelcomePage {
  protected readonly welcome = inject(WelcomeService);
  protected readonly choices = this.welcome.choices;
  protected readonly rows = SHORTCUT_ROWS;
  protected readonly current = computed(() => this.welcome.steps[this.welcome.step()]);
  protected readonly last = computed(() => this.welcome.step() === this.welcome.steps.length - 1);
  protected readonly theme = computed(() => themeOf(this.choices().themeId));
  protected readonly defaultShell = computed(() => effectiveDefault(this.choices()));

  protected openPrivacy(event: Event): void {
    event.preventDefault();
    void invoke('plugin:opener|open_url', { url: PRIVACY_URL }).catch(() => undefined);
  }
}

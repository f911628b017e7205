// `GitCommitDraft`: the commit message being written in the working-tree panel, kept per window. It belongs to
// one repository; an operation's prepared message fills it while the user has not typed over it, and amending
// shows the message of HEAD until amending ends.

import { Injectable, signal } from '@angular/core';

export interface DraftText {
  summary: string;
  description: string;
}

export function splitMessage(message: string): DraftText {
  const at = message.indexOf('\n');
  if (at < 0) return { summary: message.trim(), description: '' };
  return { summary: message.slice(0, at).trim(), description: message.slice(at + 1).trim() };
}

// The summary, and after two newlines the description, both trimmed.
export function commitMessage(draft: DraftText): string {
  const summary = draft.summary.trim();
  const description = draft.description.trim();
  return description ? `${summary}\n\n${description}` : summary;
}

export class GitCommitDraftModel {
  readonly summary = signal('');
  readonly description = signal('');
  readonly amending = signal(false);
  private repository: string | null = null;
  private prepared?: DraftText;
  private beforeAmend?: DraftText;

  text(): DraftText {
    return { summary: this.summary(), description: this.description() };
  }

  // A change of repository clears the draft.
  follow(repository: string | null): void {
    if (repository === this.repository) return;
    const had = this.repository !== null;
    this.repository = repository;
    if (had) this.clear();
  }

  // Shows an operation's prepared message when the form is empty or still shows the previous one.
  offerPrepared(message: string | undefined): void {
    if (!message || this.amending()) return;
    const current = this.text();
    const untouched =
      (!current.summary && !current.description) ||
      (this.prepared && this.prepared.summary === current.summary && this.prepared.description === current.description);
    const next = splitMessage(message);
    this.prepared = next;
    if (untouched) this.set(next);
  }

  startAmend(headMessage: string): void {
    this.beforeAmend = this.text();
    this.amending.set(true);
    this.set(splitMessage(headMessage));
  }

  stopAmend(): void {
    if (!this.amending()) return;
    this.amending.set(false);
    this.set(this.beforeAmend ?? { summary: '', description: '' });
    this.beforeAmend = undefined;
  }

  // A commit or a named stash used the draft of this repository.
  useUp(repository: string | null): void {
    if (repository === this.repository) this.clear();
  }

  clear(): void {
    this.amending.set(false);
    this.beforeAmend = undefined;
    this.prepared = undefined;
    this.set({ summary: '', description: '' });
  }

  private set(text: DraftText): void {
    this.summary.set(text.summary);
    this.description.set(text.description);
  }
}

@Injectable({ providedIn: 'root' })
export class GitCommitDraft extends GitCommitDraftModel {}

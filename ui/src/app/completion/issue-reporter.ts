// The failures of the completion's suggestors, before the window's reporter turns them into notices: one
// suggestor and message is heard of at most once per 10 seconds, not once per key.
//
// Page thread.

export const ISSUE_REPEAT_MS = 10_000;

export interface SuggestorIssue {
  suggestorId: string;
  message: string;
  input: string;
  terminalId: string;
}

// The per-service throttle of suggestor issues: one suggestor and message at most once per 10 seconds.
export class IssueThrottle {
  private readonly seen = new Map<string, number>();

  constructor(private readonly now: () => number = Date.now) {}

  admit(suggestorId: string, message: string): boolean {
    const key = `${suggestorId}\u0000${message}`;
    const now = this.now();
    const last = this.seen.get(key);
    if (last !== undefined && now - last < ISSUE_REPEAT_MS) return false;
    this.seen.set(key, now);
    return true;
  }
}

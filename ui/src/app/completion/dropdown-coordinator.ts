// The window's one dropdown at a time: the autocompletion panel, the command history panel and the composer
// claim it when they open, which hides the one before; the owner gets every key press of the window first
// (capture phase), so that keys it takes never reach the terminal.
//
// Page thread; one coordinator per window.

export interface DropdownOwner {
  hide(): void;
  // True when the key was taken.
  dispatchKeydown(event: KeyboardEvent): boolean;
}

export class DropdownCoordinator {
  private owner?: DropdownOwner;
  private listening = false;

  claim(owner: DropdownOwner): void {
    if (this.owner && this.owner !== owner) this.owner.hide();
    this.owner = owner;
  }

  release(owner: DropdownOwner): void {
    if (this.owner === owner) this.owner = undefined;
  }

  get current(): DropdownOwner | undefined {
    return this.owner;
  }

  handleKeydown(event: KeyboardEvent): void {
    if (!this.owner || event.defaultPrevented) return;
    if (this.owner.dispatchKeydown(event)) {
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation();
    }
  }

  listen(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
    if (this.listening) return () => undefined;
    this.listening = true;
    const onKey = (event: Event) => this.handleKeydown(event as KeyboardEvent);
    target.addEventListener('keydown', onKey, true);
    return () => {
      this.listening = false;
      target.removeEventListener('keydown', onKey, true);
    };
  }
}

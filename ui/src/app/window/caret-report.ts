// Tells the window shell whether the focused field shows a caret. The web view blinks the caret of any focused
// field, and each blink costs the window a frame; a terminal's input field is focused nearly all the time and
// never seen, so while it has the focus the shell holds the carets still, and an idle window draws nothing.

// The terminal widget's input field: its caret is never on screen.
const UNSEEN_CARET = 'xterm-helper-textarea';

function showsCaret(element: Element | null): boolean {
  if (!element || element.classList.contains(UNSEEN_CARET)) return false;
  if (element instanceof HTMLTextAreaElement) return !element.readOnly;
  if (element instanceof HTMLInputElement) return !element.readOnly && !NO_CARET_INPUTS.has(element.type);
  const editable = element.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}

// Inputs that are buttons, boxes or pickers rather than text.
const NO_CARET_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

// Reports now and at every change of the focus; returns what stops it.
export function reportCaretShown(doc: Document, report: (shown: boolean) => void): () => void {
  let last: boolean | undefined;
  const check = () => {
    const shown = showsCaret(doc.activeElement);
    if (shown === last) return;
    last = shown;
    report(shown);
  };
  // A focus that leaves for nowhere is seen once the move is over: a move between two fields blurs the first
  // before it focuses the second.
  let pending: ReturnType<typeof setTimeout> | undefined;
  const left = () => {
    if (pending === undefined) pending = setTimeout(() => ((pending = undefined), check()));
  };
  doc.addEventListener('focusin', check, true);
  doc.addEventListener('focusout', left, true);
  check();
  return () => {
    if (pending !== undefined) clearTimeout(pending);
    doc.removeEventListener('focusin', check, true);
    doc.removeEventListener('focusout', left, true);
  };
}

import { reportCaretShown } from './caret-report';

describe('reportCaretShown', () => {
  let stop: () => void = () => undefined;
  afterEach(() => {
    stop();
    document.body.replaceChildren();
  });

  function field(html: string): HTMLElement {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    const element = holder.firstElementChild as HTMLElement;
    document.body.appendChild(element);
    return element;
  }

  it.each([
    ['a text input', '<input type="text">', true],
    ['a search input', '<input type="search">', true],
    ['a text area', '<textarea></textarea>', true],
    ['an editable element', '<div contenteditable="true" tabindex="0"></div>', true],
    ["a terminal's input field", '<textarea class="xterm-helper-textarea"></textarea>', false],
    ['a read-only input', '<input type="text" readonly>', false],
    ['a check box', '<input type="checkbox">', false],
    ['a button', '<button>Go</button>', false],
  ])('says whether %s shows a caret', (_name, html, shown) => {
    const reports: boolean[] = [];
    stop = reportCaretShown(document, (value) => reports.push(value));
    field(html).focus();
    expect(reports).toEqual(shown ? [false, true] : [false]);
  });

  it('reports changes only, and a focus that leaves for nowhere once the move is over', async () => {
    const terminal = field('<textarea class="xterm-helper-textarea"></textarea>');
    const other = field('<textarea class="xterm-helper-textarea"></textarea>');
    const search = field('<input type="text">');
    const reports: boolean[] = [];
    stop = reportCaretShown(document, (value) => reports.push(value));
    terminal.focus();
    other.focus();
    search.focus();
    expect(reports).toEqual([false, true]);
    search.blur();
    expect(reports).toEqual([false, true]);
    await new Promise((resolve) => setTimeout(resolve));
    expect(reports).toEqual([false, true, false]);
  });

  it('stops listening once stopped', () => {
    const reports: boolean[] = [];
    stop = reportCaretShown(document, (value) => reports.push(value));
    stop();
    field('<input type="text">').focus();
    expect(reports).toEqual([false]);
  });
});

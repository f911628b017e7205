// The code editors of the diff panel: `app-git-diff-view` shows a change side by side (two read-only editors
// in the merge view) or inline (one read-only editor with the original's changes shown in it), with a ruler
// of the changed chunks beside it. The theme and syntax colours follow the window's style variables.

import { ChangeDetectionStrategy, Component, DestroyRef, effect, ElementRef, inject, input, signal, viewChild } from '@angular/core';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { Chunk, MergeView, unifiedMergeView } from '@codemirror/merge';
import { EditorState, Extension } from '@codemirror/state';
import { EditorView, highlightActiveLine, lineNumbers } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { DiffTexts } from './git-diffs';

const SUBDUED = 'color-mix(in srgb, var(--foreground, #d8e1ea) 55%, transparent)';
const LIGHTER = 'color-mix(in srgb, var(--background, #121b25) 92%, #fff)';

export const editorTheme: Extension = EditorView.theme(
  {
    '&': { backgroundColor: 'var(--background, #121b25)', color: 'var(--foreground, #d8e1ea)', fontSize: 'var(--font-size-small, 12px)' },
    '.cm-content': { fontFamily: 'var(--font-family-mono, monospace)' },
    '.cm-gutters': { backgroundColor: LIGHTER, color: SUBDUED, border: 'none' },
    '.cm-activeLine': { backgroundColor: LIGHTER },
    '.cm-activeLineGutter': { backgroundColor: LIGHTER },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
      backgroundColor: 'color-mix(in srgb, var(--highlight-color, #3d8fd6) 40%, transparent)',
    },
  },
  { dark: true },
);

export const editorHighlight = syntaxHighlighting(
  HighlightStyle.define([
    { tag: [tags.keyword, tags.controlKeyword, tags.definitionKeyword, tags.moduleKeyword], color: 'var(--color-magenta)' },
    { tag: [tags.string, tags.character, tags.docString], color: 'var(--color-green)' },
    { tag: [tags.comment, tags.lineComment, tags.blockComment, tags.docComment], color: SUBDUED, fontStyle: 'italic' },
    { tag: tags.number, color: 'var(--color-cyan)' },
    { tag: [tags.bool, tags.null, tags.atom, tags.self], color: 'var(--color-magenta)' },
    { tag: [tags.typeName, tags.className, tags.namespace], color: 'var(--color-blue)' },
    { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: 'var(--color-yellow)' },
    { tag: [tags.propertyName, tags.escape], color: 'var(--color-cyan)' },
    { tag: tags.regexp, color: 'var(--color-red)' },
    { tag: tags.heading, color: 'var(--highlight-color)', fontWeight: 'bold' },
    { tag: tags.strong, fontWeight: 'bold' },
    { tag: tags.emphasis, fontStyle: 'italic' },
    { tag: tags.strikethrough, textDecoration: 'line-through' },
    { tag: [tags.link, tags.url], color: 'var(--color-blue)', textDecoration: 'underline' },
    { tag: tags.invalid, color: 'var(--color-red)', textDecoration: 'underline wavy' },
    { tag: tags.meta, color: SUBDUED },
  ]),
);

export interface RulerMark {
  kind: 'change' | 'deletion';
  top: number;
  height: number;
}

// Each chunk at its place in the modified text, in percent: a chunk without new lines is a one-line
// deletion mark, others cover their lines; every mark at least 0.5 % high.
export function rulerMarks(chunks: readonly Pick<Chunk, 'fromB' | 'toB'>[], lineAt: (pos: number) => number, lines: number): RulerMark[] {
  const total = Math.max(1, lines);
  return chunks.map((chunk) => {
    const first = lineAt(chunk.fromB);
    if (chunk.fromB === chunk.toB) return { kind: 'deletion', top: ((first - 1) / total) * 100, height: Math.max(0.5, 100 / total) };
    const last = lineAt(Math.max(chunk.fromB, chunk.toB - 1));
    return { kind: 'change', top: ((first - 1) / total) * 100, height: Math.max(0.5, ((last - first + 1) / total) * 100) };
  });
}

function baseExtensions(language: Extension | undefined, editable: boolean): Extension[] {
  return [
    lineNumbers(),
    highlightActiveLine(),
    editorTheme,
    editorHighlight,
    EditorView.editable.of(editable),
    EditorState.readOnly.of(!editable),
    ...(language ? [language] : []),
  ];
}

@Component({
  selector: 'app-git-diff-view',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="editors" #host></div>
    <div class="ruler" aria-hidden="true">
      @for (mark of marks(); track $index) {
        <span [class]="mark.kind" [style.top.%]="mark.top" [style.height.%]="mark.height"></span>
      }
    </div>
  `,
  styles: `
    :host { display: flex; min-height: 0; height: 100%; position: relative; }
    .editors { flex: 1; min-width: 0; overflow: auto; }
    .editors ::ng-deep .cm-mergeView, .editors ::ng-deep .cm-editor { min-height: 100%; }
    .ruler { position: relative; width: 8px; flex: none; background: #0002; }
    .ruler span { position: absolute; left: 1px; right: 1px; }
    .ruler .change { background: var(--color-yellow, #d0b040); opacity: 0.8; }
    .ruler .deletion { background: var(--color-red, #c04040); }
  `,
})
export class GitDiffView {
  readonly texts = input.required<DiffTexts>();
  readonly mode = input<'split' | 'unified'>('split');
  protected readonly marks = signal<RulerMark[]>([]);
  private readonly host = viewChild.required<ElementRef<HTMLElement>>('host');
  private destroyView?: () => void;
  private generation = 0;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.destroyView?.());
    effect(() => {
      const texts = this.texts();
      const mode = this.mode();
      const parent = this.host().nativeElement;
      void this.build(parent, texts, mode);
    });
  }

  private async build(parent: HTMLElement, texts: DiffTexts, mode: 'split' | 'unified'): Promise<void> {
    const generation = ++this.generation;
    const language = texts.language ? await texts.language().catch(() => undefined) : undefined;
    if (generation !== this.generation) return;
    this.destroyView?.();
    parent.replaceChildren();
    if (mode === 'split') {
      const view = new MergeView({
        a: { doc: texts.original, extensions: baseExtensions(language, false) },
        b: { doc: texts.modified, extensions: baseExtensions(language, false) },
        parent,
        highlightChanges: true,
        gutter: true,
      });
      this.destroyView = () => view.destroy();
      this.marks.set(rulerMarks(view.chunks, (pos) => view.b.state.doc.lineAt(pos).number, view.b.state.doc.lines));
    } else {
      const view = new EditorView({
        parent,
        state: EditorState.create({
          doc: texts.modified,
          extensions: [
            ...baseExtensions(language, false),
            unifiedMergeView({ original: texts.original, mergeControls: false, highlightChanges: true, gutter: true }),
          ],
        }),
      });
      this.destroyView = () => view.destroy();
      this.marks.set([]);
    }
  }
}

// An editable editor for the conflict view's output; `changed` reports typing, not text set from outside.
export class OutputEditor {
  readonly view: EditorView;
  private settingText = false;

  constructor(parent: HTMLElement, text: string, changed: (text: string) => void) {
    this.view = new EditorView({
      parent,
      state: EditorState.create({
        doc: text,
        extensions: [
          ...baseExtensions(undefined, true),
          EditorView.updateListener.of((update) => {
            if (update.docChanged && !this.settingText) changed(update.state.doc.toString());
          }),
        ],
      }),
    });
  }

  text(): string {
    return this.view.state.doc.toString();
  }

  setText(text: string): void {
    if (text === this.text()) return;
    this.settingText = true;
    try {
      this.view.dispatch({ changes: { from: 0, to: this.view.state.doc.length, insert: text } });
    } finally {
      this.settingText = false;
    }
  }

  scrollTo(offset: number): void {
    const pos = Math.min(offset, this.view.state.doc.length);
    this.view.dispatch({ effects: EditorView.scrollIntoView(pos, { y: 'start', yMargin: 40 }) });
  }

  destroy(): void {
    this.view.destroy();
  }
}

// The text that `send_text` writes: its arguments joined by ":" (so "send_text:a:b" writes "a:b"), with the
// escapes \xHH (ASCII only), \e, \r, \n, \t and \\ decoded; any other backslash stays as it is.

const ESCAPES: Record<string, string> = { e: '\u001b', r: '\r', n: '\n', t: '\t', '\\': '\\' };

export function decodeSendText(text: string): string {
  return text.replace(/\\(x[0-7][0-9a-fA-F]|[ernt\\])/g, (_, escape: string) =>
    escape.length === 3 ? String.fromCharCode(parseInt(escape.slice(1), 16)) : ESCAPES[escape],
  );
}

export function sendTextOf(args: readonly string[] | undefined): string {
  return decodeSendText((args ?? []).join(':'));
}

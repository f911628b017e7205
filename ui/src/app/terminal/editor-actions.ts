// The settings actions that edit the command line, and the editor action each one runs. `select_all` is not
// one of them: it selects the terminal's whole buffer, as its description says, not the input line.

import { EditorAction } from './command-line-editor';

export const EDITOR_ACTIONS: readonly (readonly [string, EditorAction])[] = [
  ['clear_line', 'clearLine'],
  ['clear_line_to_end', 'clearLineToEnd'],
  ['clear_line_to_start', 'clearLineToStart'],
  ['delete_previous_word', 'deletePreviousWord'],
  ['delete_next_word', 'deleteNextWord'],
  ['go_to_next_word', 'goToNextWord'],
  ['go_to_previous_word', 'goToPreviousWord'],
  ['go_to_start_of_line', 'goToStartOfLine'],
  ['go_to_end_of_line', 'goToEndOfLine'],
  ['select_text_right', 'selectTextRight'],
  ['select_text_left', 'selectTextLeft'],
  ['select_word_right', 'selectWordRight'],
  ['select_word_left', 'selectWordLeft'],
  ['select_text_to_end_of_line', 'selectTextToEndOfLine'],
  ['select_text_to_start_of_line', 'selectTextToStartOfLine'],
];

// The views of the side panels that the first prompt does not need, in one chunk of their own: loaded once the
// window has drawn that prompt (or when one of them opens first). One chunk for all of them keeps the modules
// they share with the first script in few chunks, which the page fetches at once.

export { CodingAgentsSideComponent } from '../agents/coding-agents-side';
export { ProcessInfoSideComponent } from '../process-panel/process-info-side';
export { SettingsPanel } from '../settings-panel/settings-panel';
export { TerminalSearchSideComponent } from '../terminal/terminal-search-side';
export { UpdaterSide } from '../window/about-panel';

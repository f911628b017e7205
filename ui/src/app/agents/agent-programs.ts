// The coding-agent programs that Velto knows (by the program names they report themselves under), how Velto
// is registered with those that take MCP servers, and the states an agent reports with their labels, faces
// and priorities.

export interface McpRegistration {
  program: string;
  extraArgs: readonly string[];
}

export interface AgentProgram {
  name: string;
  icon?: string;
  programNames: readonly string[];
  mcp?: McpRegistration;
}

export const AGENT_PROGRAMS: readonly AgentProgram[] = [
  { name: 'Antigravity', icon: 'antigravity', programNames: ['antigravity'] },
  { name: 'Claude Code', icon: 'claudecode', programNames: ['claude-code', 'claude'], mcp: { program: 'claude', extraArgs: ['--scope', 'user'] } },
  { name: 'Codex', icon: 'codex', programNames: ['codex', 'codex-cli'], mcp: { program: 'codex', extraArgs: [] } },
  { name: 'Crush', programNames: ['crush'] },
  { name: 'Docker Agent', icon: 'docker', programNames: ['docker-agent'] },
  { name: 'Factory Droid', programNames: ['droid'] },
  { name: 'fx', programNames: ['fx'] },
  { name: 'goose', icon: 'goose', programNames: ['goose'] },
  { name: 'Hermes Agent', icon: 'hermesagent', programNames: ['hermes'] },
  { name: 'Kimi Code', icon: 'kimi', programNames: ['kimi-code'] },
  { name: 'MiniMax Code', icon: 'minimax', programNames: ['mcode'] },
  { name: 'Mistral Vibe', icon: 'mistral', programNames: ['vibe'] },
  { name: 'OpenClaw', icon: 'openclaw', programNames: ['openclaw'] },
  { name: 'opencode', icon: 'opencode', programNames: ['opencode'] },
  { name: 'pi', icon: 'pi', programNames: ['pi'] },
  { name: 'Qoder CLI', icon: 'qoder', programNames: ['qodercli'] },
  { name: 'Qwen Code', icon: 'qwen', programNames: ['qwen-code'] },
];

export function agentProgramOf(programName: string | undefined): AgentProgram | undefined {
  if (!programName) return undefined;
  const name = programName.toLowerCase();
  return AGENT_PROGRAMS.find((program) => program.programNames.includes(name));
}

// The command lines that register, unregister and look up Velto with an agent program.
export function mcpAddArgs(registration: McpRegistration, starterPath: string): string[] {
  return ['mcp', 'add', ...registration.extraArgs, 'velto', '--', starterPath, 'mcp'];
}
export const MCP_REMOVE_ARGS: readonly string[] = ['mcp', 'remove', 'velto'];
export const MCP_GET_ARGS: readonly string[] = ['mcp', 'get', 'velto'];

export type AgentState = 'idle' | 'done' | 'working' | 'blocked' | 'error';
export type BlockedOn = 'permission' | 'question' | 'auth';

export interface StateLook {
  label: string;
  mood: string;
  priority: number;
}

export const STATE_LOOKS: Readonly<Record<AgentState, StateLook>> = {
  idle: { label: 'Idle', mood: 'calm', priority: 25 },
  done: { label: 'Done', mood: 'happy', priority: 30 },
  working: { label: 'Working', mood: 'busy', priority: 50 },
  blocked: { label: 'Needs you', mood: 'asking', priority: 75 },
  error: { label: 'Error', mood: 'failed', priority: 100 },
};

const BLOCKED_LABELS: Readonly<Record<BlockedOn, string>> = { permission: 'Needs permission', question: 'Has a question', auth: 'Needs a login' };

export function stateLabel(state: AgentState, blockedOn?: BlockedOn): string {
  if (state === 'blocked' && blockedOn && BLOCKED_LABELS[blockedOn]) return BLOCKED_LABELS[blockedOn];
  return STATE_LOOKS[state].label;
}

// The single-colour glyphs of the agents' icon keys (24 x 24, drawn in the text colour).
export const AGENT_ICONS: Readonly<Record<string, string>> = {
  antigravity: 'M12 2 3 21h4l5-11 5 11h4z',
  claudecode: 'M12 2l2.2 6.8H21l-5.5 4 2.1 6.7L12 15.4 6.4 19.5l2.1-6.7L3 8.8h6.8z',
  codex: 'M8 5 1 12l7 7 1.4-1.4L3.8 12l5.6-5.6zm8 0-1.4 1.4 5.6 5.6-5.6 5.6L16 19l7-7z',
  docker: 'M2 12h18c1 0 2-1 2-2h-2V8h-2v2H4v2zm2 2c0 4 3 6 7 6s8-2 9-6z',
  goose: 'M6 20c0-6 4-8 8-8V6a2 2 0 1 1 4 0v8c0 4-3 6-6 6z',
  hermesagent: 'M4 4h3v7h10V4h3v16h-3v-6H7v6H4z',
  kimi: 'M5 3h3v8l7-8h4l-7.5 8.5L20 21h-4l-6.5-7.5L8 15v6H5z',
  minimax: 'M3 20V4h3l6 8 6-8h3v16h-3V9l-6 8-6-8v11z',
  mistral: 'M3 4h4v4h4V4h2v4h4V4h4v16h-4v-4h-4v4h-2v-4H7v4H3z',
  openclaw: 'M12 3a9 9 0 1 0 9 9h-3a6 6 0 1 1-6-6z',
  opencode: 'M5 4h14v16H5zm3 3v10h8V7z',
  pi: 'M4 6h16v3h-3v11h-3V9h-4v11H7V9H4z',
  qoder: 'M12 3a9 9 0 1 0 5.3 16.3L20 22l2-2-2.7-2.7A9 9 0 0 0 12 3zm0 3a6 6 0 1 1 0 12 6 6 0 0 1 0-12z',
  qwen: 'M12 2 21 7v10l-9 5-9-5V7zm0 3.3L6 8.6v6.8l6 3.3 6-3.3V8.6z',
};

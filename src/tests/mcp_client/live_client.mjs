// The MCP client that coding agents use, run inside one of Velto's terminals against the running
// application: it starts `velto mcp` (the program named by the first argument) with the terminal's
// environment, lists the actions and runs the one named by the second argument, which must be dispatched.
// Prints "mcp-live-ok" when all went well.
//
// Exits 77 (skipped) when the client's packages are not installed.
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, "node_modules", "@modelcontextprotocol", "sdk"))) {
  console.log("skipped: run `npm ci` in " + here + " (scripts/setup.sh does)");
  process.exit(77);
}
const [velto, action] = process.argv.slice(2);
if (!velto || !action) {
  console.error("usage: node live_client.mjs VELTO ACTION");
  process.exit(2);
}

const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");

const limit = setTimeout(() => {
  console.error("the MCP exchange took longer than 30 s");
  process.exit(1);
}, 30_000);

// The terminal's variables (VELTO_TERMINAL_ID, VELTO_HOST) tell the server whom to ask.
const transport = new StdioClientTransport({ command: velto, args: ["mcp"], env: { ...process.env }, stderr: "inherit" });
const client = new Client({ name: "velto-live-agent", version: "1.0.0" });
await client.connect(transport);

const listed = await client.callTool({ name: "list_actions", arguments: {} });
assert.equal(listed.isError, false, JSON.stringify(listed));
const actions = JSON.parse(listed.content[0].text);
const entry = actions.find((candidate) => candidate.name === action);
assert.ok(entry, `${action} is not listed: ${listed.content[0].text.slice(0, 200)}`);
assert.equal(entry.status, "dispatched");

const ran = await client.callTool({ name: "run_action", arguments: { name: action } });
assert.deepEqual(ran.content, [{ type: "text", text: "The action ran." }]);
assert.equal(ran.isError, false);

await client.close();
clearTimeout(limit);
console.log("mcp-live-ok");

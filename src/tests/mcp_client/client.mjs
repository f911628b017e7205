// Drives Velto's MCP server with the MCP client that coding agents use:
// initialize, list the tools, call get_state. The server under test is the
// program named by the first argument; it answers through a scripted host.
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
const server = process.argv[2];
if (!server) {
  console.error("usage: node client.mjs SERVER");
  process.exit(2);
}

const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");

const limit = setTimeout(() => {
  console.error("the MCP exchange took longer than 30 s");
  process.exit(1);
}, 30_000);

const transport = new StdioClientTransport({ command: server, args: [], env: { ...process.env }, stderr: "inherit" });
const client = new Client({ name: "velto-test-agent", version: "1.0.0" });
await client.connect(transport);

assert.equal(client.getServerVersion()?.name, "velto");
assert.match(client.getInstructions() ?? "", /^Works the Velto terminal app on this machine/);
assert.deepEqual(client.getServerCapabilities()?.tools, {});

const { tools } = await client.listTools();
assert.deepEqual(
  tools.map((tool) => tool.name),
  ["list_actions", "run_action", "get_state", "read_settings", "change_setting"],
);
assert.deepEqual(tools[1].inputSchema.required, ["name"]);

const state = await client.callTool({ name: "get_state", arguments: {} });
assert.equal(state.isError, false);
assert.deepEqual(state.content, [{ type: "text", text: '{"workspaces":[{"name":"main","own":true}]}' }]);

await assert.rejects(client.callTool({ name: "run_action", arguments: { name: "copy", args: "x" } }), (error) => {
  assert.equal(error.code, -32602);
  return true;
});

await client.close();
clearTimeout(limit);
console.log("1 passed, 0 failed");

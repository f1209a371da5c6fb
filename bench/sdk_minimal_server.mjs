// The reference point for bench/mcp_bench.mjs: the smallest tool server the MCP SDK for Node makes, with one tool,
// over standard input and output.

import { McpServer } from '../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/server/mcp.js';
import { StdioServerTransport } from '../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/server/stdio.js';

const server = new McpServer({ name: 'minimal', version: '1.0.0' });
server.tool('ping_tool', 'Answers at once', async () => ({ content: [{ type: 'text', text: 'ok' }] }));
await server.connect(new StdioServerTransport());

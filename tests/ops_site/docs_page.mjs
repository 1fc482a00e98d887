// Drives headless Chromium (Debian's, never a downloaded one) through the
// /docs page of a running server: lists what the page shows, then runs
// "Try it out" and "Execute" on FaCeva and prints the answer the page shows.
// Usage: node docs_page.mjs <tools/node_modules> <port>. Prints one JSON line.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [modules, port] = process.argv.slice(2);
const require = createRequire(join(modules, 'noop.js'));
const { chromium } = require('playwright-core');

const profile = mkdtempSync(join(tmpdir(), 'velmarin-docs-'));
const result = { operations: [], tags: [], answer: '', error: '' };
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  // Nothing may leave the machine: any request off loopback fails the test.
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.protocol.startsWith('http') && url.hostname !== '127.0.0.1') result.error += `outside request ${url}; `;
  });
  await page.goto(`http://127.0.0.1:${port}/docs`, { timeout: 30000 });
  await page.waitForSelector('.opblock', { timeout: 30000 });
  result.tags = await page.$$eval('.opblock-tag', (nodes) => nodes.map((n) => n.getAttribute('data-tag')));
  result.operations = await page.$$eval('.opblock', (nodes) => nodes.map((n) => {
    const method = n.querySelector('.opblock-summary-method')?.textContent ?? '';
    const path = n.querySelector('.opblock-summary-path')?.getAttribute('data-path') ?? '';
    return `${method} ${path}`;
  }));
  const faceva = page.locator('#operations-services-FaCeva');
  await faceva.locator('.opblock-summary').first().click();
  await faceva.locator('.try-out__btn').click();
  await faceva.locator('.execute').click();
  const answer = faceva.locator('.live-responses-table .response-col_description .microlight, ' +
                                '.live-responses-table .response-col_description pre').first();
  await answer.waitFor({ timeout: 30000 });
  const status = await faceva.locator('.live-responses-table .response .response-col_status').first().textContent();
  result.answer = `${status.trim()} ${(await answer.textContent()).replace(/\s+/g, '')}`;
} catch (error) {
  result.error += String(error);
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(result));

// The page's two waits, measured in headless Chromium: a file dropped to
// Play ready, a recording dropped to its listing. Run by bench/web.sh.
//   node bench/web.mjs PAGE_FOLDER FILE RECORDING
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const [pageFolder, file, recording] = process.argv.slice(2);
const runs = 5;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((request, response) => {
  const name = new URL(request.url, 'http://page').pathname.replace(/^\/$/, '/index.html');
  const at = path.join(pageFolder, path.normalize(name));
  if (!fs.existsSync(at)) return response.writeHead(404).end();
  response.writeHead(200, { 'Content-Type': types[path.extname(at)] || 'application/octet-stream' });
  response.end(fs.readFileSync(at));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const chromiumPath = process.env.CHROMIUM || spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout.trim();
const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--mute-audio'] });

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const tapeTimes = [];
const readTimes = [];
for (let run = 0; run < runs; ++run) {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.readyState === 'complete');
  let start = Date.now();
  await page.setInputFiles('#tape-input', file);
  await page.waitForFunction(() => document.getElementById('make').dataset.state === 'ready', null, { timeout: 120000 });
  tapeTimes.push(Date.now() - start);
  start = Date.now();
  await page.setInputFiles('#recording-input', recording);
  await page.waitForFunction(() => document.getElementById('listing').textContent !== '', null, { timeout: 600000 });
  readTimes.push(Date.now() - start);
  await page.close();
}
await browser.close();
server.close();

const size = (name) => fs.statSync(path.join(pageFolder, name)).size;
const rest = fs.readdirSync(pageFolder).filter((name) => name !== 'sonitra.wasm').reduce((sum, name) => sum + size(name), 0);
console.log(`page: sonitra.wasm ${size('sonitra.wasm')} bytes, the rest ${rest} bytes`);
console.log(`${path.basename(file)} (${fs.statSync(file).size} bytes) dropped to Play ready: ${median(tapeTimes)} ms`);
console.log(`${path.basename(recording)} dropped to its listing: ${median(readTimes)} ms`);

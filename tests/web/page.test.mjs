// The page in a real browser (Debian's Chromium, headless, driven by
// playwright-core): its tapes byte for byte against the command line's, its
// refusals in the command line's words, recordings read back as /D and /L
// read them, Play and Stop, and the layout on a phone and a desktop.
//
// Needs the page built (bash scripts/web.sh build) and the command line
// with its test tools (the debug build of scripts/test.sh); the paths may be
// given as SONITRA, CHANNEL_RECORDING and CHROMIUM.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const pageFolder = path.join(root, 'out/web');
const real = path.join(root, 'tests/fixtures/real');
const recordings = path.join(root, 'tests/fixtures/recordings');
const shots = path.join(root, 'build/web-tests');
const sonitra = process.env.SONITRA || path.join(root, 'build/test/sonitra');
const channelRecording = process.env.CHANNEL_RECORDING || path.join(root, 'build/test/tests/channel_recording');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  throw new Error('no chromium on PATH; name one in CHROMIUM');
}

// ---- The command line -------------------------------------------------

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sonitra-web-'));
let runs = 0;

// A folder of its own with these files in it, under the names given.
function folderWith(files) {
  const folder = path.join(scratch, `run${++runs}`);
  fs.mkdirSync(folder);
  for (const [name, from] of files) fs.copyFileSync(from, path.join(folder, name));
  return folder;
}

function runTool(folder, args, keys = '') {
  return spawnSync(sonitra, args, { cwd: folder, input: keys, encoding: 'latin1' });
}

// The WAV `sonitra /E` or `/M` writes for these files.
function toolTape(files, speed, level) {
  return toolRun(files, speed, level).wav;
}

// The WAV, and what the screen shows of the tape between the prompts and
// the writing.
function toolRun(files, speed, level) {
  const folder = folderWith(files);
  const names = files.map(([name]) => name);
  const run = runTool(folder, [names.length === 1 ? '/E' : '/M', ...names], speed + level);
  assert.equal(run.status, 0, run.stdout);
  const wav = fs.readdirSync(folder).find((name) => name.endsWith('.WAV'));
  const shown = run.stdout.split('Specify WAV signal level')[1].split('\n').slice(1).join('\n')
    .split(' Creating output file')[0].trim();
  return { wav: fs.readFileSync(path.join(folder, wav)), shown };
}

// /D's files, and /L's lines for files and the summary, of a recording.
function toolReading(recording) {
  const folder = folderWith([[path.basename(recording), recording]]);
  const list = runTool(folder, ['/L', path.basename(recording)]);
  runTool(folder, ['/D', path.basename(recording)]);
  const files = {};
  for (const name of fs.readdirSync(folder)) {
    if (name !== path.basename(recording)) files[name] = fs.readFileSync(path.join(folder, name));
  }
  return { files, lines: listingLines(list.stdout) };
}

// The lines of a listing that name a file or sum it up; the place and the
// speed measured may differ by the browser's resampling.
function listingLines(text) {
  return text.split('\n')
    .filter((line) => /^ {2}\d+:\d\d /.test(line) || /^ \d+ files? in /.test(line))
    .map((line) => line.replace(/\d+:\d\d/g, 'M:SS').replace(/\d+ baud/, 'N baud'));
}

// ---- The page ---------------------------------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const heardTape = path.join(scratch, 'HEARD.WAV');
let server;
let address;
let browser;

before(async () => {
  assert.ok(fs.existsSync(path.join(pageFolder, 'sonitra.wasm')), 'build the page first: bash scripts/web.sh build');
  server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://page').pathname.replace(/^\/$/, '/index.html');
    const file = path.join(pageFolder, path.normalize(name));
    if (!file.startsWith(pageFolder) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  address = `http://127.0.0.1:${server.address().port}/`;
  // The microphone hears one of the tool's tapes, once.
  fs.writeFileSync(heardTape, toolTape([['HRAERR0.BIN', path.join(real, 'HRAERR0.BIN')]], '2', '99'));
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--mute-audio', '--autoplay-policy=no-user-gesture-required', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${heardTape}%noloop`],
  });
  fs.mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function openPage(viewport = { width: 1280, height: 900 }) {
  const page = await browser.newPage({ acceptDownloads: true, viewport, permissions: ['microphone'] });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(address);
  page.errors = errors;
  return page;
}

// Files dropped on the page under these names, with the speed and level
// chosen first; resolves once the page has looked at the tape.
async function makeTape(page, files, speed = '1', level = '99') {
  await page.check(`input[name="speed"][value="${speed}"]`);
  await page.fill('#level', level);
  const payloads = files.map(([name, from]) => ({ name, mimeType: 'application/octet-stream', buffer: fs.readFileSync(from) }));
  await page.setInputFiles('#tape-input', payloads);
  await page.waitForFunction((count) => document.querySelectorAll('#file-list li').length === count
    && ['ready', 'refused'].includes(document.getElementById('make').dataset.state), files.length);
}

async function download(page) {
  const [saved] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  return { name: saved.suggestedFilename(), bytes: fs.readFileSync(await saved.path()) };
}

async function readOnPage(page, recording) {
  await page.setInputFiles('#recording-input', recording);
  await page.waitForFunction(() => document.getElementById('listing').textContent !== '', null, { timeout: 120000 });
  const listing = await page.textContent('#listing');
  const files = {};
  for (const link of await page.$$('#decoded-files a')) {
    const [saved] = await Promise.all([page.waitForEvent('download'), link.click()]);
    files[saved.suggestedFilename()] = fs.readFileSync(await saved.path());
  }
  return { listing, files };
}

// ---- The tests --------------------------------------------------------

describe('Download gives the WAV the command line writes', () => {
  const cas = path.join(scratch, 'CHAIN.CAS');
  before(() => {
    // A CAS image as /D writes it: a chain tape of two binaries read back.
    const files = ['HRAERR0.BIN', 'GLNTAPU.BIN'].map((name) => [name, path.join(real, name)]);
    const folder = folderWith([]);
    fs.writeFileSync(path.join(folder, 'CHAIN.WAV'), toolTape(files, '1', '99'));
    runTool(folder, ['/D', 'CHAIN.WAV']);
    fs.copyFileSync(path.join(folder, 'CHAIN.CAS'), cas);
  });
  const cases = [
    // file, speed key, level
    ['GLNTAP.BAS', '1', '99'],   // tokenized BASIC
    ['LOGIC3.BAS', '2', '99'],
    ['GLTARGET.BIN', '1', '99'], // binary
    ['HRAERR0.BIN', '2', '60'],
    ['SNAKE.ROM', '2', '99'],    // 8 KB cartridge image through the loader
    ['GL16KP2.ROM', '1', '99'],  // 16 KB, loaded straight home
    ['GL32K.ROM', '2', '99'],    // 32 KB, two tape files
    ['GLAUTO.BAS', '1', '99'],   // ASCII
    ['LOGICO.BAS', '2', '10'],
  ];
  for (const [name, speed, level] of cases) {
    test(`${name} at ${speed === '1' ? 1200 : 2400} bps, level ${level}`, async () => {
      const page = await openPage();
      await makeTape(page, [[name, path.join(real, name)]], speed, level);
      const saved = await download(page);
      const tool = toolRun([[name, path.join(real, name)]], speed, level);
      assert.equal(saved.name, name.split('.')[0].slice(0, 8) + '.WAV');
      assert.ok(saved.bytes.equals(tool.wav), 'WAV differs');
      assert.equal((await page.textContent('#tape-text')).trim(), tool.shown);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
  for (const speed of ['1', '2']) {
    test(`a CAS image at ${speed === '1' ? 1200 : 2400} bps, its listing shown`, async () => {
      const page = await openPage();
      await makeTape(page, [['CHAIN.CAS', cas]], speed);
      const text = await page.textContent('#tape-text');
      assert.match(text, /CAS \(MSX tape image\)/);
      assert.match(text, /1 {2}binary {2}"HRAERR"/);
      assert.match(text, /2 {2}binary {2}"HRAERR"/);
      const saved = await download(page);
      const tool = toolRun([['CHAIN.CAS', cas]], speed, '99');
      assert.ok(saved.bytes.equals(tool.wav), 'WAV differs');
      assert.equal(text.trim(), tool.shown);
      await page.close();
    });
  }
  test('a multi-file tape of three binaries, in the order given', async () => {
    const files = ['HRAERR0.BIN', 'GLTARGET.BIN', 'GLNTAPU.BIN'].map((name) => [name, path.join(real, name)]);
    const page = await openPage();
    await makeTape(page, files);
    // Moved: GLTARGET first, so the tape takes its name.
    await page.click('button[title="move up GLTARGET.BIN"]');
    await page.waitForFunction(() => document.querySelector('#file-list li').textContent.startsWith('GLTARGET')
      && document.getElementById('make').dataset.state === 'ready');
    const saved = await download(page);
    assert.equal(saved.name, 'GLTARGET.WAV');
    const order = [files[1], files[0], files[2]];
    assert.ok(saved.bytes.equals(toolTape(order, '1', '99')), 'WAV differs');
    assert.equal(await page.textContent('#msx-command'), 'BLOAD"CAS:",R');
    await page.close();
  });
});

describe('Refusals in the command line\'s words', () => {
  // What the command line prints when it refuses: its ERROR or STOP line,
  // and the reason on standard error.
  function toolRefusal(files) {
    const folder = folderWith(files);
    const names = files.map(([name]) => name);
    const run = runTool(folder, [names.length === 1 ? '/E' : '/M', ...names], '199');
    assert.notEqual(run.status, 0);
    const message = run.stdout.split('\n').find((line) => /^ (ERROR|STOP|CANCEL):/.test(line));
    return [message.trim(), ...run.stderr.split('\n').filter((line) => line !== '')];
  }
  const short = path.join(scratch, 'SHORT.BIN');
  before(() => fs.writeFileSync(short, Buffer.from([0xfe, 0x00, 0xc0, 0x01])));
  const cases = [
    ['a binary below 0x8000 on a multi-file tape', [['GLTARGET.BIN', path.join(real, 'GLTARGET.BIN')], ['GLUSR.BIN', path.join(real, 'GLUSR.BIN')]]],
    ['a cartridge image on a multi-file tape', [['GLTARGET.BIN', path.join(real, 'GLTARGET.BIN')], ['SNAKE.ROM', path.join(real, 'SNAKE.ROM')]]],
    ['a file too short', [['SHORT.BIN', short]]],
    ['a file too big', [['ILMAP.TXT', path.join(real, 'ILMAP.TXT')]]],
    ['a binary with nothing to load', [['SCHEADER.BIN', path.join(real, 'SCHEADER.BIN')]]],
  ];
  for (const [what, files] of cases) {
    test(what, async () => {
      const page = await openPage();
      await makeTape(page, files);
      const text = await page.textContent('#tape-text');
      const refusal = toolRefusal(files);
      assert.ok(refusal.length > 1, 'the command line gives its reason');
      for (const line of refusal) assert.ok(text.includes(line), `${line} not in ${text}`);
      assert.equal(await page.isDisabled('#play'), true);
      assert.equal(await page.isDisabled('#download'), true);
      await page.close();
    });
  }
  test('a name the command line refuses can be given another', async () => {
    const page = await openPage();
    await makeTape(page, [['a.rom', path.join(real, 'SNAKE.ROM')]]);
    assert.match(await page.textContent('#tape-text'), /ERROR: Incorrect parameter passed to command line/);
    await page.fill('input[aria-label="new name for a.rom"]', 'ab.rom');
    await page.dispatchEvent('input[aria-label="new name for a.rom"]', 'change');
    await page.waitForFunction(() => !document.getElementById('download').disabled);
    const saved = await download(page);
    assert.equal(saved.name, 'AB.WAV');
    assert.ok(saved.bytes.equals(toolTape([['ab.rom', path.join(real, 'SNAKE.ROM')]], '1', '99')));
    await page.close();
  });
  test('an eleventh file is refused in words', async () => {
    const page = await openPage();
    const files = Array.from({ length: 11 }, (_, i) => [`F${i}.BAS`, path.join(real, 'GLAUTO.BAS')]);
    const payloads = files.map(([name, from]) => ({ name, mimeType: 'text/plain', buffer: fs.readFileSync(from) }));
    await page.setInputFiles('#tape-input', payloads);
    await page.waitForFunction(() => document.getElementById('tape-note').textContent !== '');
    assert.match(await page.textContent('#tape-note'), /ten files at most: F10\.BAS/);
    assert.equal(await page.locator('#file-list li').count(), 10);
    await page.close();
  });
});

describe('A recording read back gives what /D and /L give', () => {
  const flac = path.join(scratch, 'GLTARGET.FLAC');
  before(() => {
    const tape = path.join(scratch, 'GLTARGET.WAV');
    fs.writeFileSync(tape, toolTape([['GLTARGET.BIN', path.join(real, 'GLTARGET.BIN')]], '1', '99'));
    execFileSync(channelRecording, [tape, flac]);
  });
  const cases = [
    ['one of the tool\'s tapes, played through the channel model', () => flac],
    ['an MSX\'s own recording at 1200 baud', () => path.join(recordings, 'BASPRG-1200.WAV')],
    ['an MSX\'s own recording at 2400 baud', () => path.join(recordings, 'BINDAT-2400.WAV')],
  ];
  for (const [what, recording] of cases) {
    test(what, async () => {
      const page = await openPage();
      const onPage = await readOnPage(page, recording());
      const tool = toolReading(recording());
      assert.deepEqual(listingLines(onPage.listing), tool.lines);
      assert.deepEqual(Object.keys(onPage.files).sort(), Object.keys(tool.files).sort());
      for (const [name, bytes] of Object.entries(tool.files)) assert.ok(onPage.files[name].equals(bytes), name);
      // The strip marks every block the summary counts, and each damaged one.
      const [, blocks] = tool.lines.at(-1).match(/in (\d+) blocks?/);
      assert.equal(await page.getAttribute('#strip', 'data-blocks'), blocks);
      const damaged = tool.lines.filter((line) => / unread from /.test(line)).length;
      assert.ok(Number(await page.getAttribute('#strip', 'data-damaged')) >= damaged);
      assert.equal(await page.isVisible('#strip'), true);
      await page.close();
    });
  }
});

describe('Recording from the sound input', () => {
  test('a tape heard through the input is read back, its CAS image TAPE.CAS', async () => {
    const page = await openPage();
    await page.click('#record');
    await page.waitForFunction(() => document.getElementById('input-level').value > 0.5);
    // The tape lasts 11 s; the input falls silent after it.
    await page.waitForFunction(() => /Recording: 0:1[3-9]/.test(document.getElementById('read-note').textContent),
      null, { timeout: 60000 });
    await page.click('#record-stop');
    await page.waitForFunction(() => document.getElementById('listing').textContent !== '', null, { timeout: 60000 });
    const listing = await page.textContent('#listing');
    assert.match(listing, /1 {2}binary {2}"HRAERR" {2}C000-C005 exec C000 {2}\d+ baud {2}ok {2}HRAERR\.BIN/);
    const names = await page.$$eval('#decoded-files a', (links) => links.map((link) => link.download));
    assert.deepEqual(names.sort(), ['HRAERR.BIN', 'TAPE.CAS']);
    const [saved] = await Promise.all([page.waitForEvent('download'), page.click('#decoded-files a[download="HRAERR.BIN"]')]);
    assert.ok(fs.readFileSync(await saved.path()).equals(toolReading(heardTape).files['HRAERR.BIN']));
    await page.close();
  });
});

describe('Play', () => {
  test('plays a short tape to its end; Pause holds it, Stop stops', async () => {
    const page = await openPage();
    await makeTape(page, [['HRAERR0.BIN', path.join(real, 'HRAERR0.BIN')]], '2');
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('progress').value > 0);
    assert.match(await page.textContent('#playing'), /Playing HRAERR0\.WAV/);
    await page.waitForFunction(() => document.getElementById('progress').value === 1, null, { timeout: 60000 });
    await page.waitForFunction(() => document.getElementById('playing').textContent.includes('played to its end'));
    assert.match(await page.textContent('#time'), /^0:11 played, 0:00 left$/);

    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('progress').value > 0);
    await page.click('#pause');
    const paused = await page.evaluate(() => document.getElementById('progress').value);
    await page.waitForTimeout(1000);
    assert.equal(await page.evaluate(() => document.getElementById('progress').value), paused);
    await page.click('#play');
    await page.waitForFunction((at) => document.getElementById('progress').value > at, paused);
    await page.click('#stop');
    assert.equal(await page.evaluate(() => document.getElementById('progress').value), 0);
    assert.equal(await page.isDisabled('#stop'), true);
    assert.equal(await page.isEnabled('#play'), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('Layout', () => {
  for (const width of [360, 1280]) {
    test(`at ${width} px nothing is wider than the screen and every control is reachable`, async () => {
      const page = await openPage({ width, height: 800 });
      const files = ['SNAKE.ROM', 'GLTARGET.BIN', 'GLNTAPU.BIN', 'HRAERR0.BIN'].map((name) => [name, path.join(real, name)]);
      await makeTape(page, files);
      await page.click('button[title="remove SNAKE.ROM"]');
      await page.waitForFunction(() => document.getElementById('make').dataset.state === 'ready');
      await readOnPage(page, heardTape);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
      const controls = page.locator('button, input, a, progress, meter, canvas');
      for (let i = 0; i < await controls.count(); ++i) {
        const control = controls.nth(i);
        if (!await control.isVisible()) continue;
        await control.scrollIntoViewIfNeeded();
        const box = await control.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= width, `control ${i} at ${box.x}..${box.x + box.width}`);
      }
      await page.screenshot({ path: path.join(shots, `page-${width}.png`), fullPage: true });
      await page.close();
    });
  }
});

// The page: the tape to make and play, and the tape to read back. The tool
// itself runs in the worker (worker.js); this file only shows what it says
// and carries files, samples and sound between it, the user and the
// browser's audio.
'use strict';

const MostFiles = 10;           // the command line's /M takes up to ten files
const ErrBadParameter = 1;      // the status of a name the command line refuses
// Played tapes are made this many seconds at a time, a little ahead of the
// sound, so even a tape of hours is never held whole.
const WindowSeconds = 10;
const WindowsAhead = 2;
// Recordings are decoded at this rate, the commonest of sound cards: most
// arrive unchanged, the tool's own tapes at a whole multiple of theirs.
const DecodeRate = 44100;
const WholeTape = 1e18;         // a window that no tape fills

const $ = (id) => document.getElementById(id);

// ---- The worker -------------------------------------------------------

const worker = new Worker('worker.js');
let nextJob = 1;
const jobs = new Map();

worker.onmessage = (event) => {
  const message = event.data;
  const job = jobs.get(message.id);
  if (message.type === 'piece') {
    job.onPiece(message.bytes);
    return;
  }
  jobs.delete(message.id);
  job.resolve(message);
};

function ask(message, onPiece = () => {}, transfer = []) {
  return new Promise((resolve) => {
    const id = nextJob++;
    jobs.set(id, { resolve, onPiece });
    worker.postMessage({ ...message, id }, transfer);
  });
}

// What the command line printed, without its banner and prompts.
function consoleText(text) {
  const lines = text.split('\n');
  const banner = lines.findIndex((line) => line.includes('RAW data files.'));
  return lines.slice(banner + 1)
    .filter((line) => !line.includes('Specify MSX cassette') && !line.includes('Specify WAV signal'))
    .join('\n').replace(/^\n+|\s+$/g, '');
}

function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

function save(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function onDrop(zone, take) {
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    take([...event.dataTransfer.files]);
  });
}

// ---- Make a tape ------------------------------------------------------

const tape = {
  files: [],      // { name, bytes, status, text }
  probe: null,    // the whole tape's run: status, text, samples, rate, wavName
  generation: 0,  // bumped at every change, so a late answer is dropped
};

function speedKey() { return document.querySelector('input[name="speed"]:checked').value; }
function levelKeys() { return $('level').value.trim(); }
function keys() { return speedKey() + levelKeys(); }

function tapeArguments() {
  const names = tape.files.map((file) => file.name);
  return names.length === 1 ? ['/E', names[0]] : ['/M', ...names];
}

async function addFiles(list) {
  let note = '';
  for (const file of list) {
    if (tape.files.length === MostFiles) {
      note = `A tape holds ten files at most: ${file.name} and any after it were not added.`;
      break;
    }
    tape.files.push({ name: file.name, bytes: await file.arrayBuffer() });
  }
  $('tape-note').textContent = note;
  await refreshTape();
}

async function refreshTape() {
  stopPlaying();
  const generation = ++tape.generation;
  tape.probe = null;
  renderTape();
  if (tape.files.length === 0) return;
  await ask({ type: 'load', files: tape.files.map((file) => ({ name: file.name, bytes: file.bytes.slice(0) })) });
  // Each file on its own shows its kind; then the tape as a whole.
  for (const file of tape.files) {
    const run = await ask({ type: 'run', args: ['/E', file.name], keys: keys(), from: 0, count: 0 });
    if (generation !== tape.generation) return;
    file.status = run.status;
    file.text = consoleText(run.text);
  }
  const run = await ask({ type: 'run', args: tapeArguments(), keys: keys(), from: 0, count: 0 });
  if (generation !== tape.generation) return;
  tape.probe = { ...run, text: consoleText(run.text) };
  renderTape();
}

function moveFile(index, by) {
  const [file] = tape.files.splice(index, 1);
  tape.files.splice(index + by, 0, file);
  refreshTape();
}

function fileItem(file, index) {
  const item = document.createElement('li');
  if (file.status === ErrBadParameter) {
    // The command line would refuse this name: it may be given another.
    const field = document.createElement('input');
    field.value = file.name;
    field.setAttribute('aria-label', 'new name for ' + file.name);
    field.addEventListener('change', () => {
      file.name = field.value;
      refreshTape();
    });
    item.append(field);
  } else {
    item.append(file.name);
  }
  const buttons = [
    ['\u2191', 'move up', index > 0, () => moveFile(index, -1)],
    ['\u2193', 'move down', index < tape.files.length - 1, () => moveFile(index, 1)],
    ['\u2715', 'remove', true, () => { tape.files.splice(index, 1); refreshTape(); }],
  ];
  for (const [label, what, enabled, act] of buttons) {
    const button = document.createElement('button');
    button.textContent = label;
    button.title = `${what} ${file.name}`;
    button.setAttribute('aria-label', button.title);
    button.disabled = !enabled;
    button.addEventListener('click', act);
    item.append(' ', button);
  }
  const kind = document.createElement('span');
  kind.className = file.status ? 'kind refused' : 'kind';
  kind.textContent = file.text === undefined ? 'looking at it...' : file.text.split('\n')[0];
  item.append(kind);
  return item;
}

// The command that loads the first file of the tape: BASIC's own for a
// tokenized program or a text, BLOAD for the rest (the tool's cartridge and
// chain loaders are binaries).
function msxCommand(firstText) {
  if (firstText.includes('BAS (tokenized')) return 'CLOAD';
  if (firstText.includes('BAS (detokenized')) return 'RUN"CAS:"';
  if (firstText.includes('CAS (MSX tape image)')) {
    const first = firstText.split('\n')[1] || '';
    if (/^\s*1\s+BASIC/.test(first)) return 'CLOAD';
    if (/^\s*1\s+ASCII/.test(first)) return 'RUN"CAS:"';
  }
  return 'BLOAD"CAS:",R';
}

function renderTape() {
  const list = $('file-list');
  list.replaceChildren(...tape.files.map(fileItem));
  const probe = tape.probe;
  const ready = probe !== null && probe.status === 0;
  // For the eye of a test: whether the tape has been looked at, and how.
  let state = 'looking';
  if (tape.files.length === 0) state = 'empty';
  else if (probe) state = ready ? 'ready' : 'refused';
  $('make').dataset.state = state;
  $('tape-text').textContent = probe ? probe.text : '';
  $('tape-text').className = probe && probe.status !== 0 ? 'refusal' : '';
  $('play').disabled = !ready;
  $('download').disabled = !ready;
  $('command').hidden = !ready;
  if (ready) $('msx-command').textContent = msxCommand(tape.files[0].text);
  showProgress(0, ready ? probe.samples : 0, ready ? probe.rate : 1);
  $('playing').textContent = ready ? `Tape ${probe.wavName}, ${clock(probe.samples / probe.rate)} long.` : '';
}

function showProgress(played, total, rate) {
  $('progress').value = total > 0 ? played / total : 0;
  $('time').textContent = `${clock(played / rate)} played, ${clock((total - played) / rate)} left`;
}

// ---- Play -------------------------------------------------------------

let player = null;

async function keepAwake(playing) {
  try {
    if (!navigator.wakeLock) return;
    const lock = await navigator.wakeLock.request('screen');
    if (player === playing) playing.wakeLock = lock;
    else lock.release();  // stopped while the lock was asked for
  } catch (error) {
    // Not granted (a hidden page, a battery saver): the tape plays on.
  }
}

async function play() {
  if (player) {
    $('play').disabled = true;
    await player.context.resume();
    $('pause').disabled = false;
    return;
  }
  const probe = tape.probe;
  $('play').disabled = true;
  showProgress(0, probe.samples, probe.rate);
  const context = new AudioContext({ sampleRate: probe.rate });
  await context.audioWorklet.addModule('audio.js');
  if (tape.probe !== probe || player) {
    context.close();  // the tape changed, or Play was pressed twice, meanwhile
    return;
  }
  const node = new AudioWorkletNode(context, 'tape-player', { numberOfInputs: 0, outputChannelCount: [1] });
  node.connect(context.destination);
  player = {
    context, node, probe, args: tapeArguments(), keys: keys(),
    requested: 0, played: 0, feeding: false, wakeLock: null, openings: [],
  };
  const playing = player;
  node.port.onmessage = (event) => {
    if (player !== playing) return;
    playing.played = event.data.played;
    showProgress(playing.played, probe.samples, probe.rate);
    showPlaying(playing);
    if (event.data.finished) {
      $('playing').textContent = `Tape ${probe.wavName} played to its end.`;
      stopPlaying();
    } else {
      feed(playing);
    }
  };
  $('pause').disabled = false;
  $('stop').disabled = false;
  showPlaying(player);
  keepAwake(playing);
  feed(playing);
}

// Which tape file is playing: each begins with its long header tone. On a
// multi-file tape each file dropped is one tape file.
function showPlaying(playing) {
  const number = playing.openings.filter((sample) => sample <= playing.played).length;
  let which = number > 0 ? `, tape file ${number}` : ', lead-in';
  if (number > 0 && playing.args[0] === '/M') which += ` of ${tape.files.length}: ${tape.files[number - 1].name}`;
  $('playing').textContent = `Playing ${playing.probe.wavName}${which}`;
}

// The next window of the tape, made by the engine while the one before plays.
async function feed(playing) {
  const total = playing.probe.samples;
  const window = WindowSeconds * playing.probe.rate;
  if (playing.feeding || playing.requested >= total || playing.requested - playing.played > WindowsAhead * window) {
    return;
  }
  playing.feeding = true;
  const from = playing.requested;
  const count = Math.min(window, total - from);
  const run = await ask({ type: 'run', args: playing.args, keys: playing.keys, from, count },
    (bytes) => playing.node.port.postMessage({ bytes }, [bytes.buffer]));
  playing.openings = run.openings;
  playing.requested = from + count;
  if (playing.requested >= total) playing.node.port.postMessage({ last: true });
  playing.feeding = false;
  if (player === playing) feed(playing);
}

async function pause() {
  if (!player) return;
  await player.context.suspend();
  $('pause').disabled = true;
  $('play').disabled = false;
}

function stopPlaying() {
  if (!player) return;
  const stopped = player;
  player = null;
  stopped.context.close();
  if (stopped.wakeLock) stopped.wakeLock.release();
  $('pause').disabled = true;
  $('stop').disabled = true;
  $('play').disabled = !(tape.probe && tape.probe.status === 0);
}

function stop() {
  stopPlaying();
  renderTape();
}

async function download() {
  const pieces = [];
  $('download').disabled = true;
  const run = await ask({ type: 'run', args: tapeArguments(), keys: keys(), from: 0, count: WholeTape },
    (bytes) => pieces.push(bytes));
  $('download').disabled = false;
  if (run.status !== 0) return;
  save(new Blob([run.header, ...pieces], { type: 'audio/wav' }), run.wavName);
}

// ---- Read a tape ------------------------------------------------------

// Where the recording is loud and where quiet, one peak for each column.
function peaks(channels, columns) {
  const frames = channels[0].length;
  const out = new Float32Array(columns);
  for (let x = 0; x < columns; ++x) {
    const from = Math.floor((x * frames) / columns);
    const to = Math.max(from + 1, Math.floor(((x + 1) * frames) / columns));
    let peak = 0;
    for (const channel of channels) {
      for (let n = from; n < to && n < frames; ++n) peak = Math.max(peak, Math.abs(channel[n]));
    }
    out[x] = peak;
  }
  return out;
}

// How clearly a block read: its weakest bit decision.
function marginColour(margin) {
  if (margin >= 0.5) return '#4caf50';
  if (margin >= 0.2) return '#f9a825';
  return '#e53935';
}

// The recording's level over time, each block found in the colour of how
// clearly it read (a band above, and its stretch of the level), and a mark
// where each damaged block stopped.
function drawStrip(levels, seconds, blocks) {
  const canvas = $('strip');
  canvas.hidden = false;
  $('strip-legend').hidden = false;
  const width = levels.length;
  canvas.width = width;
  const height = canvas.height;
  const band = Math.round(height / 6);
  // What it marks, for the eye of a test.
  canvas.dataset.blocks = blocks.length;
  canvas.dataset.damaged = blocks.filter((block) => block.unread > 0).length;
  const draw = canvas.getContext('2d');
  draw.fillStyle = '#222';
  draw.fillRect(0, 0, width, height);
  const at = (time) => (time / seconds) * width;
  const colours = new Array(width).fill('#90a4ae');
  for (const block of blocks) {
    const from = Math.floor(at(block.seconds));
    const to = Math.max(from + 1, Math.ceil(at(block.endSeconds)));
    const colour = marginColour(block.margin);
    draw.fillStyle = colour;
    draw.fillRect(from, 0, to - from, band - 2);
    for (let x = Math.max(0, from); x < Math.min(width, to); ++x) colours[x] = colour;
  }
  const middle = band + (height - band) / 2;
  for (let x = 0; x < width; ++x) {
    const half = levels[x] * ((height - band) / 2);
    draw.fillStyle = colours[x];
    draw.fillRect(x, middle - half, 1, Math.max(1, 2 * half));
  }
  for (const block of blocks) {
    if (block.unread === 0) continue;
    const x = at(block.failedSeconds);
    draw.fillStyle = '#fff';
    draw.fillRect(x - 2, 0, 5, height);
    draw.fillStyle = '#e53935';
    draw.fillRect(x - 1, 0, 3, height);
  }
}

async function readSamples(name, channels, rate) {
  $('read-note').textContent = `Reading ${name}...`;
  $('listing').textContent = '';
  $('decoded-files').replaceChildren();
  const columns = Math.max(300, Math.round($('read').clientWidth * (window.devicePixelRatio || 1)));
  const levels = peaks(channels, columns);
  const seconds = channels[0].length / rate;
  const run = await ask({ type: 'read', name, channels, rate }, () => {}, channels.map((c) => c.buffer));
  $('read-note').textContent = `${name}: ${clock(seconds)} of sound.`;
  drawStrip(levels, seconds, run.blocks || []);
  $('listing').textContent = consoleText(run.text);
  const links = run.files.map((file) => {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([file.bytes]));
    link.download = file.name;
    link.textContent = `${file.name} (${file.bytes.length} bytes)`;
    item.append(link);
    return item;
  });
  $('decoded-files').replaceChildren(...links);
}

async function readRecording(file) {
  $('read-note').textContent = `Decoding ${file.name}...`;
  let audio;
  try {
    audio = await new OfflineAudioContext(1, 1, DecodeRate).decodeAudioData(await file.arrayBuffer());
  } catch (error) {
    $('read-note').textContent = `${file.name}: this browser cannot decode it as sound.`;
    return;
  }
  const channels = [];
  for (let c = 0; c < audio.numberOfChannels; ++c) channels.push(audio.getChannelData(c).slice());
  await readSamples(file.name, channels, audio.sampleRate);
}

// ---- Record -----------------------------------------------------------

let recording = null;

async function startRecording() {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
  });
  const context = new AudioContext();
  await context.audioWorklet.addModule('audio.js');
  const source = context.createMediaStreamSource(stream);
  const recorder = new AudioWorkletNode(context, 'recorder');
  const silent = context.createGain();
  silent.gain.value = 0;
  source.connect(recorder).connect(silent).connect(context.destination);
  recording = { stream, context, pieces: [] };
  recorder.port.onmessage = (event) => {
    recording.pieces.push(event.data);
    let peak = 0;
    for (const sample of event.data) peak = Math.max(peak, Math.abs(sample));
    $('input-level').value = peak;
    $('read-note').textContent = `Recording: ${clock((recording.pieces.length * event.data.length) / context.sampleRate)}`;
  };
  $('record').disabled = true;
  $('record-stop').disabled = false;
}

async function stopRecording() {
  const { stream, context, pieces } = recording;
  recording = null;
  for (const track of stream.getTracks()) track.stop();
  await context.close();
  $('record').disabled = false;
  $('record-stop').disabled = true;
  $('input-level').value = 0;
  const samples = new Float32Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    samples.set(piece, at);
    at += piece.length;
  }
  if (samples.length > 0) await readSamples('TAPE.WAV', [samples], context.sampleRate);
}

// ---- Wiring -----------------------------------------------------------

onDrop($('tape-drop'), addFiles);
$('tape-input').addEventListener('change', (event) => {
  addFiles([...event.target.files]);
  event.target.value = '';
});
for (const control of document.querySelectorAll('input[name="speed"]')) {
  control.addEventListener('change', refreshTape);
}
// The level is taken as it is typed: waiting for the field to lose focus
// would swallow the click on Play or Download that takes it away.
$('level').addEventListener('input', refreshTape);
$('play').addEventListener('click', play);
$('pause').addEventListener('click', pause);
$('stop').addEventListener('click', stop);
$('download').addEventListener('click', download);
onDrop($('read-drop'), (files) => files[0] && readRecording(files[0]));
$('recording-input').addEventListener('change', (event) => {
  if (event.target.files[0]) readRecording(event.target.files[0]);
  event.target.value = '';
});
$('record').addEventListener('click', () => startRecording().catch((error) => {
  $('read-note').textContent = `No sound input: ${error.message}`;
}));
$('record-stop').addEventListener('click', stopRecording);

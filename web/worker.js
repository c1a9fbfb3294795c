// The tool's engine in a worker: tapes are made and recordings read here,
// so the page never waits on them. Every job runs the same C++ as the
// command line (sonitra.js); this file only carries bytes and samples.
'use strict';
importScripts('sonitra.js');

let engine = null;
let printed = [];
let job = null;  // the message being answered

const ready = SonitraEngine({
  print: (line) => printed.push(line),
  printErr: (line) => printed.push(line),
}).then((module) => {
  engine = module;
  engine.onTapeBegins = (header, samples, rate, wavName) => {
    job.header = header;
    job.samples = samples;
    job.rate = rate;
    job.wavName = wavName;
  };
  engine.onTapeSamples = (bytes) => {
    postMessage({ id: job.id, type: 'piece', bytes }, [bytes.buffer]);
  };
  engine.onBlock = (block) => job.blocks.push(block);
  engine.onFileOpening = (sample) => job.openings.push(sample);
});

const TapeFolder = '/tape';
const ReadFolder = '/read';

// A folder of the in-memory file system, emptied.
function freshFolder(path) {
  const FS = engine.FS;
  if (!FS.analyzePath(path).exists) FS.mkdir(path);
  for (const name of FS.readdir(path)) {
    if (name !== '.' && name !== '..') FS.unlink(path + '/' + name);
  }
  FS.chdir(path);
}

function cString(text) {
  const size = engine.lengthBytesUTF8(text) + 1;
  const at = engine._malloc(size);
  engine.stringToUTF8(text, at, size);
  return at;
}

// The command line as argv, run with its prompts answered by keys; the
// tape's samples from `from` on, `count` of them, come back as pieces.
function runCommandLine(args, keys, from, count) {
  const words = ['sonitra', ...args].map(cString);
  const argv = engine._malloc(4 * words.length);
  words.forEach((word, i) => engine.HEAP32.set([word], argv / 4 + i));
  const keyString = cString(keys);
  printed = [];
  const status = engine._RunCommandLine(words.length, argv, keyString, from, count);
  words.forEach((word) => engine._free(word));
  engine._free(argv);
  engine._free(keyString);
  return status;
}

function loadFiles(files) {
  freshFolder(TapeFolder);
  for (const file of files) engine.FS.writeFile(file.name, new Uint8Array(file.bytes));
}

// The channels of a recording, frame by frame as a sound file holds them.
function interleave(channels) {
  const frames = channels[0].length;
  const at = engine._malloc(4 * frames * channels.length);
  const heap = new Float32Array(engine.HEAPF32.buffer, at, frames * channels.length);
  if (channels.length === 1) {
    heap.set(channels[0]);
  } else {
    for (let c = 0; c < channels.length; ++c) {
      const channel = channels[c];
      for (let n = 0; n < frames; ++n) heap[n * channels.length + c] = channel[n];
    }
  }
  return { at, frames };
}

function readTape(name, channels, rate) {
  freshFolder(ReadFolder);
  engine.FS.writeFile(name, new Uint8Array(0));  // stands for the recording, as /D keeps it open
  const { at, frames } = interleave(channels);
  const nameString = cString(name);
  printed = [];
  const status = engine._ReadTape(nameString, at, frames, channels.length, rate);
  engine._free(nameString);
  engine._free(at);
  const files = [];
  for (const file of engine.FS.readdir(ReadFolder)) {
    if (file === '.' || file === '..' || file === name) continue;
    files.push({ name: file, bytes: engine.FS.readFile(file) });
  }
  return { status, files };
}

onmessage = async (event) => {
  await ready;
  const message = event.data;
  job = { id: message.id, blocks: [], openings: [] };
  const answer = { id: message.id, type: 'done' };
  try {
    if (message.type === 'load') {
      loadFiles(message.files);
    } else if (message.type === 'run') {
      answer.status = runCommandLine(message.args, message.keys, message.from, message.count);
    } else if (message.type === 'read') {
      Object.assign(answer, readTape(message.name, message.channels, message.rate));
    }
  } catch (error) {
    // A name the in-memory folder cannot hold (one with a slash): the run
    // never starts.
    answer.status = -1;
    answer.files = [];
    printed.push(`This page cannot take that file: ${error.message || error}`);
  }
  answer.text = printed.join('\n');
  for (const key of ['header', 'samples', 'rate', 'wavName', 'blocks', 'openings']) answer[key] = job[key];
  postMessage(answer);
};

// The page's two sound processors, run on the audio thread: the player
// sounds the tape's 8-bit samples as they arrive from the worker, and the
// recorder hands the page what the microphone or line input hears.
'use strict';

// 8-bit WAV samples are unsigned, silence at 128.
const Silence = 128;
// The player tells the page how far it got about ten times a second.
const ReportEvery = 4096;

class TapePlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.pieces = [];
    this.at = 0;        // next sample of the first piece
    this.played = 0;
    this.unreported = 0;
    this.last = false;  // the last piece has arrived
    this.port.onmessage = (event) => {
      if (event.data.bytes) this.pieces.push(event.data.bytes);
      if (event.data.last) this.last = true;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let n = 0;
    while (n < out.length && this.pieces.length > 0) {
      const piece = this.pieces[0];
      const run = Math.min(out.length - n, piece.length - this.at);
      for (let i = 0; i < run; ++i) out[n + i] = (piece[this.at + i] - Silence) / Silence;
      n += run;
      this.at += run;
      if (this.at === piece.length) {
        this.pieces.shift();
        this.at = 0;
      }
    }
    out.fill(0, n);
    this.played += n;
    this.unreported += n;
    const finished = this.last && this.pieces.length === 0;
    if (this.unreported >= ReportEvery || finished) {
      this.port.postMessage({ played: this.played, finished });
      this.unreported = 0;
    }
    return !finished;
  }
}

// Gathers the input into pieces of this many samples before handing them on.
const RecordPiece = 8192;

class Recorder extends AudioWorkletProcessor {
  constructor() {
    super();
    this.piece = new Float32Array(RecordPiece);
    this.held = 0;
  }

  process(inputs) {
    const input = inputs[0][0];
    if (input) {
      for (let i = 0; i < input.length; ++i) {
        this.piece[this.held++] = input[i];
        if (this.held === RecordPiece) {
          this.port.postMessage(this.piece, [this.piece.buffer]);
          this.piece = new Float32Array(RecordPiece);
          this.held = 0;
        }
      }
    }
    return true;
  }
}

registerProcessor('tape-player', TapePlayer);
registerProcessor('recorder', Recorder);

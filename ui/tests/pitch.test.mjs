// The voice pitch processor, run in Node: the shifter on its own and the
// worklet processor in a stand-in audio-worklet scope.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../pitch-worklet.js', import.meta.url), 'utf8');

// The file as a page loads it: only the shifter.
function plainScope() {
  const context = vm.createContext({ Math, Float32Array, Uint32Array });
  vm.runInContext(source, context);
  return context;
}

// The file as the audio worklet loads it.
function workletScope(sampleRate) {
  const registered = {};
  const context = vm.createContext({
    Math,
    Float32Array,
    Uint32Array,
    sampleRate,
    // The processor's end of its node's port: what the page posts arrives through onmessage.
    AudioWorkletProcessor: class {
      constructor() {
        this.port = { onmessage: null, postMessage() {} };
      }
    },
    registerProcessor: (name, cls) => {
      registered[name] = cls;
    },
  });
  vm.runInContext(source, context);
  return { context, registered };
}

const { PitchShifter } = plainScope();

function sine(freq, rate, n, start = 0) {
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = Math.sin((2 * Math.PI * freq * (start + i)) / rate);
  return out;
}

// Power of `signal` at `freq` (Goertzel).
function power(signal, freq, rate) {
  const k = (2 * Math.cos((2 * Math.PI * freq) / rate));
  let a = 0;
  let b = 0;
  for (const x of signal) {
    const c = x + k * a - b;
    b = a;
    a = c;
  }
  return a * a + b * b - k * a * b;
}

function run(shifter, signal, ratio, block = 128) {
  const out = new Float32Array(signal.length);
  for (let i = 0; i < signal.length; i += block) {
    shifter.process(signal.subarray(i, i + block), out.subarray(i, i + block), ratio);
  }
  return out;
}

test('ratio 1 is the identity and leaves the line, the counter and the phase alone', () => {
  const shifter = new PitchShifter(1920);
  const input = new Float32Array(128).map((_, i) => Math.sin(i * 0.37) * 0.8 + (i % 7) / 10);
  const output = new Float32Array(128);
  shifter.process(input, output, 1);
  assert.deepEqual(Array.from(output), Array.from(input));
  assert.equal(shifter.written[0], 0);
  assert.equal(shifter.phase, 0);
  assert.ok(shifter.line.every((v) => v === 0));
});

test('ratio 0.5 on a 440 Hz sine at 48 kHz: the strongest frequency is within 3 % of 220 Hz', () => {
  const rate = 48000;
  const shifter = new PitchShifter(Math.round(rate * 0.04));
  const input = sine(440, rate, rate);
  const output = run(shifter, input, 0.5);
  const tail = output.subarray(rate / 4);
  let best = 0;
  let bestPower = -1;
  for (let f = 50; f <= 1000; f += 1) {
    const p = power(tail, f, rate);
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  assert.ok(Math.abs(best - 220) <= 220 * 0.03, `strongest at ${best} Hz`);
  // The input's own frequency is gone, not merely weaker.
  assert.ok(power(tail, 440, rate) < bestPower / 10);
});

test('ratio 2 on a 200 Hz sine raises it to about 400 Hz', () => {
  const rate = 44100;
  const shifter = new PitchShifter(Math.round(rate * 0.04));
  const output = run(shifter, sine(200, rate, rate), 2);
  const tail = output.subarray(rate / 4);
  const p = (f) => power(tail, f, rate);
  assert.ok(p(400) > 10 * p(200), 'energy moved up an octave');
});

test('window and ring sizes', () => {
  const rows = [
    [undefined, 2048, 8192],
    [2048, 2048, 8192],
    [1920, 1920, 4096],
    [1764, 1764, 4096],
    [100, 100, 256],
    [2046, 2046, 4096],
  ];
  for (const [arg, w, size] of rows) {
    const s = arg === undefined ? new PitchShifter() : new PitchShifter(arg);
    assert.deepEqual([s.w, s.size, s.line.length], [w, size, size], String(arg));
  }
  for (const [rate, w] of [[48000, 1920], [44100, 1764]]) {
    const { registered } = workletScope(rate);
    const node = new registered['pitch-shift']();
    assert.deepEqual([node.shifter.w, node.shifter.size], [w, 4096]);
  }
});

test('a write counter about to wrap past 2^32 gives the output of a fresh one', () => {
  const fresh = new PitchShifter(1920);
  const old = new PitchShifter(1920);
  old.written[0] = 2 ** 32 - 3000;
  const input = sine(330, 48000, 9600).map((v, i) => v * (1 + (i % 50) / 100));
  const a = run(fresh, input, 0.8);
  const b = run(old, input, 0.8);
  assert.ok(old.written[0] < 9600, 'the counter wrapped around');
  let worst = 0;
  for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] - b[i]));
  assert.ok(worst < 1e-4, `largest difference ${worst}`);
  assert.ok(b.some((v) => Math.abs(v) > 0.5), 'the output is not silence');
});

test('the processor: its parameter, silence without input, every output channel the same, always alive', () => {
  const { registered } = workletScope(48000);
  const Processor = registered['pitch-shift'];
  assert.ok(Processor, 'registered as "pitch-shift"');
  const [param] = Processor.parameterDescriptors;
  assert.deepEqual({ ...param }, { name: 'ratio', defaultValue: 1, minValue: 0.4, maxValue: 2.5, automationRate: 'k-rate' });

  const node = new Processor();
  const channels = () => [new Float32Array(128).fill(9), new Float32Array(128).fill(9)];
  let out = channels();
  assert.equal(node.process([[]], [out], { ratio: new Float32Array([0.7]) }), true);
  assert.ok(out.every((c) => c.every((v) => v === 0)), 'silence without an input channel');
  out = channels();
  assert.equal(node.process([], [out], { ratio: new Float32Array([0.7]) }), true);
  assert.ok(out.every((c) => c.every((v) => v === 0)), 'silence without an input');

  const input = sine(440, 48000, 128);
  for (const ratio of [1, 0.6]) {
    out = channels();
    assert.equal(node.process([[input]], [out], { ratio: new Float32Array([ratio]) }), true);
    assert.deepEqual(Array.from(out[1]), Array.from(out[0]));
    if (ratio === 1) assert.deepEqual(Array.from(out[0]), Array.from(input));
  }
  assert.equal(node.process([[input]], [[]], { ratio: new Float32Array([0.6]) }), true);
  assert.equal(node.process([[input]], [], { ratio: new Float32Array([0.6]) }), true);

  // Loaded outside a worklet the file registers nothing and still gives the shifter.
  assert.equal(typeof plainScope().PitchShifter, 'function');
});

test('each processor runs until its node tells it { end: true }; from then on process() returns false', () => {
  const { registered } = workletScope(48000);
  const block = () => new Float32Array(128).fill(0.25);
  const runs = {
    'pitch-shift': (p) => p.process([[block()]], [[new Float32Array(128)]], { ratio: new Float32Array([0.7]) }),
    'voice-gate': (p) => p.process([[block()], [block()]], [[new Float32Array(128)]], { mode: new Float32Array([2]), threshold: new Float32Array([25]) }),
  };
  for (const [name, run] of Object.entries(runs)) {
    const processor = new registered[name]();
    assert.equal(typeof processor.port.onmessage, 'function', `${name} listens on its port`);
    // Other messages leave it running.
    for (const data of [{ end: false }, 'end', { end: 'yes' }, null, { open: true }]) {
      processor.port.onmessage({ data });
      assert.equal(run(processor), true, `${name} after ${JSON.stringify(data)}`);
    }
    processor.port.onmessage({ data: { end: true } });
    for (let i = 0; i < 3; i++) assert.equal(run(processor), false, `${name}, block ${i} after the end`);
  }
});

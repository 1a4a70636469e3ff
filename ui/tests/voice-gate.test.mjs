// The microphone's gate processor, run in Node in a stand-in audio-worklet
// scope: open mic by the level with its 400 ms hold, the threshold, the
// modes that override the level, the gain's ramp and its open/shut messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../pitch-worklet.js', import.meta.url), 'utf8');
const RATE = 48000;
const BLOCK = 128;
const SHUT = 0;
const OPEN = 1;
const BY_LEVEL = 2;

// A gate in a worklet scope at 48 kHz, with what it posted.
function makeGate() {
  const registered = {};
  const posted = [];
  const context = vm.createContext({
    Math,
    Float32Array,
    Uint32Array,
    sampleRate: RATE,
    AudioWorkletProcessor: class {
      constructor() {
        this.port = { postMessage: (m) => posted.push(JSON.parse(JSON.stringify(m))) };
      }
    },
    registerProcessor: (name, cls) => {
      registered[name] = cls;
    },
  });
  vm.runInContext(source, context);
  const Gate = registered['voice-gate'];
  assert.ok(Gate, 'registered as "voice-gate"');
  return { gate: new Gate(), posted, Gate };
}

// The amplitude of a square wave whose level on the meter's scale is `level`.
const amplitude = (level) => 10 ** (((level / 100) * 60 - 60) / 20);

// Runs `ms` of a square wave at `level` (0: silence) into the level input and
// a steady 1 into the signal input; gives every output sample and, per block,
// whether the output's last sample says open (above one half).
function run(gate, { level, ms, mode = BY_LEVEL, threshold = 25 }) {
  const blocks = Math.round(((ms / 1000) * RATE) / BLOCK);
  const a = level > 0 ? amplitude(level) : 0;
  const samples = [];
  const open = [];
  for (let b = 0; b < blocks; b++) {
    const signal = new Float32Array(BLOCK).fill(1);
    const lvl = new Float32Array(BLOCK).map((_, i) => (i % 2 ? a : -a));
    const out = [new Float32Array(BLOCK)];
    const alive = gate.process([[signal], [lvl]], [out], { mode: new Float32Array([mode]), threshold: new Float32Array([threshold]) });
    assert.equal(alive, true);
    samples.push(...out[0]);
    open.push(out[0][BLOCK - 1] > 0.5);
  }
  return { samples, open };
}

const msOf = (blocks) => (blocks * BLOCK * 1000) / RATE;

test('speech opens it, it holds 400 ms after the last loud moment and then shuts, posting each change once', () => {
  const { gate, posted } = makeGate();
  const speech = run(gate, { level: 40, ms: 200 });
  assert.ok(speech.open.at(-1), 'open while loud');
  assert.ok(speech.samples.at(-1) > 0.999, `gain ${speech.samples.at(-1)}`);
  assert.deepEqual(posted, [{ open: true }]);
  const after = run(gate, { level: 0, ms: 1000 });
  const shutAt = msOf(after.open.indexOf(false) + 1);
  // The 1024-sample window still holds some of the speech for about 21 ms.
  assert.ok(shutAt > 400 && shutAt <= 400 + msOf(1024 / BLOCK + 2), `shut ${shutAt} ms after the speech`);
  assert.ok(after.open.slice(after.open.indexOf(false)).every((o) => !o), 'stays shut');
  assert.equal(after.samples.at(-1), 0, 'silent when shut');
  assert.deepEqual(posted, [{ open: true }, { open: false }]);

  // Speech again within the hold keeps it open without a message.
  const { gate: g2, posted: p2 } = makeGate();
  run(g2, { level: 40, ms: 100 });
  for (let i = 0; i < 5; i++) {
    assert.ok(run(g2, { level: 0, ms: 300 }).open.every((o) => o), `pause ${i}`);
    run(g2, { level: 40, ms: 50 });
  }
  assert.deepEqual(p2, [{ open: true }]);
});

test('the threshold decides what is loud; a quiet input never opens it', () => {
  const rows = [
    // [level, threshold, opens]
    [20, 25, false],
    [24, 25, false],
    [26, 25, true],
    [20, 15, true],
    [30, 35, false],
    [50, 35, true],
    [0, 1, false],
    [100, 100, true],
  ];
  for (const [level, threshold, opens] of rows) {
    const { gate, posted } = makeGate();
    const { open, samples } = run(gate, { level, ms: 2000, threshold });
    const what = `level ${level}, threshold ${threshold}`;
    if (opens) {
      assert.ok(open.at(-1), what);
      assert.deepEqual(posted, [{ open: true }], what);
    } else {
      assert.ok(samples.every((v) => v === 0), `${what}: nothing passes`);
      assert.deepEqual(posted, [], what);
    }
  }
});

test('mode shut and open override the level; back to the level it follows the input again', () => {
  const { gate, posted } = makeGate();
  let r = run(gate, { level: 80, ms: 300, mode: SHUT });
  assert.ok(r.samples.every((v) => v === 0), 'shut: loud speech does not pass');
  r = run(gate, { level: 0, ms: 300, mode: OPEN });
  assert.ok(r.open.at(-1) && r.samples.at(-1) > 0.999, 'open: passes in silence');
  r = run(gate, { level: 80, ms: 200, mode: SHUT });
  assert.equal(r.samples.at(-1), 0, 'shut again, loud as it is');
  r = run(gate, { level: 80, ms: 100, mode: BY_LEVEL });
  assert.ok(r.open.at(-1), 'by the level: the loud input opens it');
  assert.deepEqual(posted, [{ open: true }, { open: false }, { open: true }]);
});

test('the gain ramps with a 10 ms time constant, never in a jump', () => {
  const { gate } = makeGate();
  const up = run(gate, { level: 0, ms: 200, mode: OPEN }).samples;
  const down = run(gate, { level: 0, ms: 200, mode: SHUT }).samples;
  const step = 1 - Math.exp(-1 / (0.01 * RATE));
  let prev = 0;
  for (const [name, samples, dir] of [['up', up, 1], ['down', down, -1]]) {
    for (const v of samples) {
      assert.ok((v - prev) * dir >= 0, `${name}: monotonic`);
      assert.ok(Math.abs(v - prev) <= step + 1e-9, `${name}: a step of ${v - prev}`);
      prev = v;
    }
  }
  // One time constant: about 63 % of the way.
  const tau = Math.round(0.01 * RATE) - 1;
  assert.ok(Math.abs(up[tau] - (1 - Math.exp(-1))) < 0.01, `after 10 ms: ${up[tau]}`);
  assert.ok(Math.abs(down[tau] - Math.exp(-1)) < 0.01, `after 10 ms: ${down[tau]}`);
  assert.equal(up.at(-1), 1);
  assert.equal(down.at(-1), 0);
});

test('its parameters; missing inputs and outputs; every output channel the same', () => {
  const { gate, Gate } = makeGate();
  assert.deepEqual(JSON.parse(JSON.stringify(Gate.parameterDescriptors)), [
    { name: 'mode', defaultValue: SHUT, minValue: SHUT, maxValue: BY_LEVEL, automationRate: 'k-rate' },
    { name: 'threshold', defaultValue: 25, minValue: 0, maxValue: 100, automationRate: 'k-rate' },
  ]);
  const params = { mode: new Float32Array([OPEN]), threshold: new Float32Array([25]) };
  const out = [new Float32Array(BLOCK).fill(9), new Float32Array(BLOCK).fill(9)];
  assert.equal(gate.process([], [out], params), true);
  assert.ok(out.every((c) => c.every((v) => v === 0)), 'silence without a signal');
  assert.equal(gate.process([[], []], [[]], params), true);
  assert.equal(gate.process([[new Float32Array(BLOCK).fill(1)]], [], params), true);
  const two = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
  gate.process([[new Float32Array(BLOCK).fill(1)]], [two], params);
  assert.ok(two[0][BLOCK - 1] > 0, 'the gain kept ramping without an output');
  assert.deepEqual(Array.from(two[1]), Array.from(two[0]));
});

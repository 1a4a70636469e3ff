// The voice chain's processors. The dinosaur voice: a delay-line pitch
// shifter. Two read heads half a window apart sweep a short delay line at a
// rate set by the pitch ratio and are cross-faded with sin² windows that
// always sum to one. The microphone's gate: open mic decided on the audio
// thread, which keeps running while the page's timers are slowed (a hidden
// window). In an audio worklet scope the file registers the processors
// "pitch-shift" and "voice-gate"; anywhere else it only publishes the shifter
// as `PitchShifter`. Each processor runs until its node's port is sent
// { end: true } (its chain taken apart): from then on process() returns false
// and the browser stops calling it.
(() => {
  'use strict';

  class PitchShifter {
    constructor(windowLength = 2048) {
      this.w = windowLength;
      let n = 1;
      while (n < 2 * windowLength + 4) n *= 2;
      this.size = n;
      this.mask = n - 1;
      this.line = new Float32Array(n);
      // Unsigned 32-bit: its wrap-around is a multiple of the ring size.
      this.written = new Uint32Array(1);
      this.phase = 0;
    }

    read(delay) {
      const position = this.written[0] - delay;
      const i = Math.floor(position);
      const f = position - i;
      const a = this.line[i & this.mask];
      const b = this.line[(i + 1) & this.mask];
      return a + (b - a) * f;
    }

    process(input, output, ratio) {
      const count = output.length;
      if (ratio === 1) {
        output.set(input.length === count ? input : input.subarray(0, count));
        return;
      }
      const w = this.w;
      const step = (1 - ratio) / w;
      const line = this.line;
      const mask = this.mask;
      for (let k = 0; k < count; k++) {
        line[this.written[0] & mask] = input[k];
        const p1 = this.phase;
        const p2 = (p1 + 0.5) % 1;
        const s1 = Math.sin(Math.PI * p1);
        const s2 = Math.sin(Math.PI * p2);
        output[k] = this.read(p1 * w + 1) * s1 * s1 + this.read(p2 * w + 1) * s2 * s2;
        this.phase = (((p1 + step) % 1) + 1) % 1;
        this.written[0] += 1;
      }
    }
  }

  globalThis.PitchShifter = PitchShifter;

  if (typeof registerProcessor !== 'function' || typeof AudioWorkletProcessor !== 'function') return;

  // Listens on the processor's port for the page's { end: true }.
  function endable(processor) {
    processor.ended = false;
    processor.port.onmessage = (e) => {
      if (e.data?.end === true) processor.ended = true;
    };
  }

  class PitchShiftProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
      return [{ name: 'ratio', defaultValue: 1, minValue: 0.4, maxValue: 2.5, automationRate: 'k-rate' }];
    }

    constructor() {
      super();
      this.shifter = new PitchShifter(Math.round(sampleRate * 0.04));
      endable(this);
    }

    process(inputs, outputs, parameters) {
      if (this.ended) return false;
      const out = outputs[0];
      if (!out || !out.length) return true;
      const first = out[0];
      const input = inputs[0] && inputs[0][0];
      if (!input) first.fill(0);
      else this.shifter.process(input, first, parameters.ratio[0]);
      for (let c = 1; c < out.length; c++) out[c].set(first);
      return true;
    }
  }

  registerProcessor('pitch-shift', PitchShiftProcessor);

  // The gate's modes, as its `mode` parameter takes them.
  const SHUT = 0;
  const OPEN = 1;
  const BY_LEVEL = 2;
  const WINDOW = 1024;
  const HOLD_S = 0.4;
  const RAMP_S = 0.01;

  // Input 0 is the signal it passes, input 1 the one whose level opens it
  // (the microphone after its volume). The level is the meter's: the RMS of
  // the last 1024 samples on a 60 dB scale of 0 to 100; at or above
  // `threshold` it is loud, and the gate stays open until 400 ms after the
  // last loud block. Its gain moves toward 0 or 1 with a 10 ms time
  // constant. Each change between open and shut is posted as { open }.
  class VoiceGateProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
      return [
        { name: 'mode', defaultValue: SHUT, minValue: SHUT, maxValue: BY_LEVEL, automationRate: 'k-rate' },
        { name: 'threshold', defaultValue: 25, minValue: 0, maxValue: 100, automationRate: 'k-rate' },
      ];
    }

    constructor() {
      super();
      this.squares = new Float32Array(WINDOW);
      this.at = 0;
      this.quiet = Infinity;
      this.hold = Math.round(sampleRate * HOLD_S);
      this.step = 1 - Math.exp(-1 / (RAMP_S * sampleRate));
      this.gain = 0;
      this.open = false;
      endable(this);
    }

    level() {
      let sum = 0;
      for (let i = 0; i < WINDOW; i++) sum += this.squares[i];
      const rms = Math.sqrt(sum / WINDOW);
      const db = 20 * Math.log10(Math.max(rms, 1e-6));
      return Math.min(100, Math.max(0, ((db + 60) / 60) * 100));
    }

    process(inputs, outputs, parameters) {
      if (this.ended) return false;
      const out = outputs[0];
      const signal = inputs[0] && inputs[0][0];
      const source = inputs[1] && inputs[1][0];
      const count = out && out.length ? out[0].length : signal ? signal.length : 128;
      for (let k = 0; k < count; k++) {
        const v = source ? source[k] || 0 : 0;
        this.squares[this.at] = v * v;
        this.at = (this.at + 1) % WINDOW;
      }
      if (this.level() >= parameters.threshold[0]) this.quiet = 0;
      else this.quiet += count;
      const mode = Math.round(parameters.mode[0]);
      const want = mode === OPEN || (mode === BY_LEVEL && this.quiet < this.hold);
      if (want !== this.open) {
        this.open = want;
        this.port.postMessage({ open: want });
      }
      const target = want ? 1 : 0;
      let g = this.gain;
      if (out && out.length) {
        const first = out[0];
        for (let k = 0; k < count; k++) {
          g += (target - g) * this.step;
          first[k] = signal ? signal[k] * g : 0;
        }
        for (let c = 1; c < out.length; c++) out[c].set(first);
      } else {
        for (let k = 0; k < count; k++) g += (target - g) * this.step;
      }
      // Close enough to rest: exact silence when shut, unity when open.
      this.gain = Math.abs(target - g) < 1e-6 ? target : g;
      return true;
    }
  }

  registerProcessor('voice-gate', VoiceGateProcessor);
})();

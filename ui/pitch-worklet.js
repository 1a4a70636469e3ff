// The dinosaur voice: a delay-line pitch shifter. Two read heads half a
// window apart sweep a short delay line at a rate set by the pitch ratio and
// are cross-faded with sin² windows that always sum to one. In an audio
// worklet scope the file registers the processor "pitch-shift"; anywhere else
// it only publishes the shifter as `PitchShifter`.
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

  class PitchShiftProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
      return [{ name: 'ratio', defaultValue: 1, minValue: 0.4, maxValue: 2.5, automationRate: 'k-rate' }];
    }

    constructor() {
      super();
      this.shifter = new PitchShifter(Math.round(sampleRate * 0.04));
    }

    process(inputs, outputs, parameters) {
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
})();

// Init scripts for the page tests of the audio pages: a fake LiveKit client
// (window.LivekitClient, kept over the real one the page loads), a fake Web
// Audio and fake media devices. Everything they are asked to do is recorded
// in window.__fx:
//   rooms        every Room made: { options, url, token, connectOptions, permissions: [...],
//                published: [...], mic: [...], devices: [...], disconnected, participants }
//   nodes        every audio node made, by `kind` (gain, biquad, worklet:<name>, ...)
//   oscillators  [{ freq, gain, at }] of tones played
//   getUserMedia the constraints asked for; streams/stoppedTracks: those with audio constraints; worklets
//   level        the amplitude the analysers read (a steady square wave)
//   processors   the worklet processors the module registered, by name
// fx.render(ms) runs the audio thread for `ms`: every "voice-gate" node's
// registered processor, on 128-sample blocks at 48 kHz, gets a steady 0.5
// as the signal it passes and the square wave of fx.level as its level
// source; node.out is its last output sample. The page's timers play no part.
// What the page posts to a node's port reaches its processor's port a moment
// later (node.sent records it); a processor whose process() returned false is
// not run again (node.ended).
// Test controls: window.__fx.micGate (a promise the microphone's answer waits for), installAudioFakes(fail) as the page's init with its initArg, or window.__fx.fail = { connect, publish, mic, getUserMedia, worklet }
// (error texts; getUserMedia's is a NotAllowedError; or { name, message }: a DOMException of that name),
// window.__fx.addParticipant(room, identity, name, subscribedPubs), room.emit(event, ...args).
export function installAudioFakes(fail = {}) {
  const fx = (window.__fx = { seq: 0, rooms: [], oscillators: [], getUserMedia: [], worklets: [], nodes: [], sinks: [], level: 0, fail: { ...(fail || {}) }, streams: 0 });
  // The error a `fail` entry stands for.
  const failure = (f, name) => (f && typeof f === 'object' ? new DOMException(f.message, f.name) : name ? new DOMException(f, name) : new Error(f));

  class Emitter {
    constructor() {
      this.handlers = {};
    }
    on(event, fn) {
      (this.handlers[event] ||= []).push(fn);
      return this;
    }
    emit(event, ...args) {
      for (const fn of this.handlers[event] || []) fn(...args);
    }
  }

  const RoomEvent = { TrackSubscribed: 'trackSubscribed', TrackUnsubscribed: 'trackUnsubscribed', Disconnected: 'disconnected', ActiveSpeakersChanged: 'activeSpeakersChanged' };
  const DisconnectReason = { CLIENT_INITIATED: 1, PARTICIPANT_REMOVED: 4 };

  class Room extends Emitter {
    constructor(options) {
      super();
      this.options = options;
      this.permissions = [];
      this.published = [];
      this.mic = [];
      this.devices = [];
      this.disconnected = 0;
      this.remoteParticipants = new Map();
      const room = this;
      this.localParticipant = {
        identity: 'me',
        setTrackSubscriptionPermissions(all, list) {
          room.permissions.push({ all, list: JSON.parse(JSON.stringify(list)), seq: ++fx.seq });
        },
        async publishTrack(track, opts) {
          if (fx.fail.publish) throw new Error(fx.fail.publish);
          room.published.push({ kind: track?.kind, opts: JSON.parse(JSON.stringify(opts)), seq: ++fx.seq });
        },
        async setMicrophoneEnabled(on) {
          if (fx.fail.mic) throw failure(fx.fail.mic);
          room.mic.push(on);
        },
      };
      fx.rooms.push(this);
    }
    async connect(url, token, opts) {
      this.url = url;
      this.token = token;
      this.connectOptions = opts;
      if (fx.fail.connect) throw new Error(fx.fail.connect);
    }
    async switchActiveDevice(kind, id) {
      this.devices.push([kind, id]);
    }
    async disconnect() {
      this.disconnected++;
      this.emit(RoomEvent.Disconnected, DisconnectReason.CLIENT_INITIATED);
    }
  }

  fx.addParticipant = (room, identity, name = identity, subscribed = false) => {
    const pubs = new Map();
    const participant = {
      identity,
      name,
      volumes: [],
      audioTrackPublications: pubs,
      setVolume(v) {
        this.volumes.push(v);
      },
    };
    const pub = {
      isSubscribed: subscribed,
      calls: [],
      setSubscribed(v) {
        this.calls.push(v);
        this.isSubscribed = v;
      },
    };
    pubs.set('TR_' + identity, pub);
    room.remoteParticipants.set(identity, participant);
    return participant;
  };
  fx.track = (kind = 'audio') => {
    const elements = [];
    return {
      kind,
      // Its 'ended' is dispatched by the test.
      mediaStreamTrack: Object.assign(new EventTarget(), { kind }),
      attach() {
        const el = document.createElement('audio');
        elements.push(el);
        return el;
      },
      detach() {
        return elements.splice(0);
      },
    };
  };

  const lk = Object.freeze({ Room, RoomEvent, DisconnectReason, Track: { Source: { Microphone: 'microphone' } } });
  Object.defineProperty(window, 'LivekitClient', { configurable: false, get: () => lk, set() {} });

  // ---- Web Audio ----
  const param = (value) => ({
    value,
    events: [],
    setValueAtTime(v, t) {
      this.value = v;
      this.events.push(['set', v, t]);
    },
    setTargetAtTime(v, t, c) {
      this.value = v;
      this.events.push(['target', v, t, c]);
    },
    exponentialRampToValueAtTime() {},
  });
  class Node {
    constructor(kind) {
      this.kind = kind;
      this.outputs = [];
      fx.nodes.push(this);
    }
    connect(n) {
      this.outputs.push(n);
      return n;
    }
    disconnect() {
      this.outputs = [];
    }
  }
  class FakeAudioContext {
    constructor() {
      this.state = 'running';
      this.currentTime = 1;
      this.destination = new Node('output');
      this.audioWorklet = {
        addModule: async (url) => {
          fx.worklets.push(url);
          if (fx.fail.worklet) throw new Error(fx.fail.worklet);
          await loadProcessors(url);
        },
      };
      fx.contexts = (fx.contexts || 0) + 1;
    }
    async resume() {
      this.state = 'running';
    }
    createMediaStreamDestination() {
      const n = new Node('destination');
      n.stream = new MediaStream();
      const track = { kind: 'audio', id: 'destination-track' };
      n.stream.getAudioTracks = () => [track];
      return n;
    }
    createMediaStreamSource(stream) {
      const n = new Node('source');
      n.stream = stream;
      return n;
    }
    createGain() {
      const n = new Node('gain');
      n.gain = param(1);
      return n;
    }
    createAnalyser() {
      const n = new Node('analyser');
      n.fftSize = 2048;
      n.getFloatTimeDomainData = (buf) => {
        for (let i = 0; i < buf.length; i++) buf[i] = i % 2 ? fx.level : -fx.level;
      };
      return n;
    }
    createBiquadFilter() {
      const n = new Node('biquad');
      n.frequency = param(350);
      n.gain = param(0);
      return n;
    }
    createOscillator() {
      const n = new Node('oscillator');
      n.frequency = param(440);
      const ctx = this;
      n.start = function () {
        const gainNode = this.outputs[0];
        fx.oscillators.push({ freq: this.frequency.value, gain: gainNode?.gain?.value, at: Date.now() });
      };
      n.stop = function (at) {
        this.stopAt = at - ctx.currentTime;
      };
      return n;
    }
  }
  window.AudioContext = FakeAudioContext;
  // A stream of the fake tracks of remote participants.
  const RealStream = window.MediaStream;
  window.MediaStream = class extends RealStream {
    constructor(tracks) {
      try {
        super(tracks);
      } catch {
        super();
      }
    }
  };
  // The module is run as a page script in a stand-in worklet scope (the
  // page's policy allows its own scripts, not eval): what it registers goes
  // to fx.processors, and a processor made for a node talks to it through a
  // port whose messages arrive later, not within the processor's call.
  const SAMPLE_RATE = 48000;
  fx.processors = {};
  let nextPort = null;
  async function loadProcessors(url) {
    window.sampleRate = SAMPLE_RATE;
    window.AudioWorkletProcessor = class {
      constructor() {
        this.port = nextPort;
      }
    };
    window.registerProcessor = (name, cls) => {
      fx.processors[name] = cls;
    };
    try {
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = url;
        script.onload = resolve;
        script.onerror = () => reject(new Error('module not loaded: ' + url));
        document.head.append(script);
      });
    } finally {
      delete window.registerProcessor;
      delete window.AudioWorkletProcessor;
    }
  }
  window.AudioWorkletNode = class extends Node {
    constructor(ctx, name, options = {}) {
      super('worklet:' + name);
      this.options = options;
      const Processor = fx.processors[name];
      const values = { ratio: 1, ...(options.parameterData || {}) };
      for (const d of Processor?.parameterDescriptors || []) values[d.name] = options.parameterData?.[d.name] ?? d.defaultValue;
      this.parameters = new Map(Object.entries(values).map(([k, v]) => [k, param(v)]));
      const node = this;
      this.sent = [];
      this.port = {
        onmessage: null,
        postMessage(data) {
          node.sent.push(structuredClone(data));
          const copy = structuredClone(data);
          queueMicrotask(() => node.processor?.port?.onmessage?.({ data: copy }));
        },
      };
      this.messages = [];
      if (Processor) {
        nextPort = {
          postMessage(data) {
            node.messages.push(data);
            const copy = structuredClone(data);
            queueMicrotask(() => node.port.onmessage?.({ data: copy }));
          },
        };
        this.processor = new Processor({ numberOfInputs: options.numberOfInputs, processorOptions: options.processorOptions });
        nextPort = null;
      }
    }
  };
  fx.render = (ms) => {
    const blocks = Math.round((ms / 1000) * SAMPLE_RATE / 128);
    const gates = fx.nodes.filter((n) => n.kind === 'worklet:voice-gate' && n.processor);
    for (let b = 0; b < blocks; b++) {
      for (const n of gates) {
        if (n.ended) continue;
        const signal = new Float32Array(128).fill(0.5);
        const level = new Float32Array(128).map((_, i) => (i % 2 ? fx.level : -fx.level));
        const out = [new Float32Array(128)];
        const parameters = {};
        for (const [k, p] of n.parameters) parameters[k] = new Float32Array([p.value]);
        if (n.processor.process([[signal], [level]], [out], parameters) === false) n.ended = true;
        else n.out = out[0][127];
      }
    }
  };

  // ---- media devices ----
  fx.devices = [
    { kind: 'audioinput', deviceId: 'default', label: 'Mặc định' },
    { kind: 'audioinput', deviceId: 'mic-1', label: 'USB Mic' },
    { kind: 'audioinput', deviceId: 'mic-2', label: '' },
    { kind: 'audiooutput', deviceId: 'default', label: 'Mặc định' },
    { kind: 'audiooutput', deviceId: 'out-1', label: 'Headset' },
  ];
  const devices = {
    async getUserMedia(constraints) {
      fx.getUserMedia.push(JSON.parse(JSON.stringify(constraints)));
      // A test holds the answer with fx.micGate (a promise).
      if (fx.micGate) await fx.micGate;
      if (fx.fail.getUserMedia) throw failure(fx.fail.getUserMedia, 'NotAllowedError');
      // Streams asked for with audio constraints (the voice chain) are
      // counted; a plain { audio: true } (the radio's device check) is not.
      const counted = typeof constraints?.audio === 'object';
      if (counted) fx.streams++;
      const track = { kind: 'audio', stopped: false, stop() { this.stopped = true; if (counted) fx.stoppedTracks = (fx.stoppedTracks || 0) + 1; } };
      return { getTracks: () => [track], getAudioTracks: () => [track] };
    },
    async enumerateDevices() {
      return fx.devices.map((d) => ({ ...d }));
    },
    addEventListener() {},
  };
  Object.defineProperty(navigator, 'mediaDevices', { configurable: true, get: () => devices });
  HTMLMediaElement.prototype.setSinkId = async function (id) {
    fx.sinks.push([this.dataset.voice ? 'voice' : this.dataset.voiceTest ? 'test' : 'other', id]);
  };
  HTMLMediaElement.prototype.play = async function () {};
}

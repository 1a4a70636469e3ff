// The voice page's microphone chains in Chromium's own Web Audio, with its
// fake microphones and a fake LiveKit client: once a chain's use ends (the
// mic test stopped, another microphone or filter chosen, the room left or
// dropped) nothing of it runs on the audio thread. Each processor instance
// counts its process() calls (a counter put before the worklet module as the
// browser fetches it), and the graph's connections are followed through the
// DevTools protocol's WebAudio events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, ISLE, until } from './fixtures.mjs';
import { installAudioFakes } from './audio-fakes.mjs';

let h;
before(async () => {
  h = await startHarness({ microphone: true });
});
after(async () => {
  await h?.close();
});

// Run in the worklet scope before the page's module: every processor it
// registers counts its blocks, and "block-count" answers any message on its
// port with the counts of every instance made so far, in order.
function countBlocks() {
  const register = globalThis.registerProcessor;
  const counts = [];
  globalThis.registerProcessor = (name, Processor) => {
    register(
      name,
      class extends Processor {
        constructor(...args) {
          super(...args);
          this.counted = { name, blocks: 0 };
          counts.push(this.counted);
        }
        process(...args) {
          this.counted.blocks++;
          return super.process(...args);
        }
      },
    );
  };
  register(
    'block-count',
    class extends AudioWorkletProcessor {
      constructor() {
        super();
        this.port.onmessage = () => this.port.postMessage(counts.map((c) => ({ ...c })));
      }
      process() {
        return false;
      }
    },
  );
}

// The page's init: the fake LiveKit client of audio-fakes, with the real Web
// Audio and media devices kept; the worklet nodes the page makes and their
// context are recorded.
function realAudio() {
  const kept = {
    AudioContext: window.AudioContext,
    AudioWorkletNode: window.AudioWorkletNode,
    MediaStream: window.MediaStream,
    play: HTMLMediaElement.prototype.play,
    setSinkId: HTMLMediaElement.prototype.setSinkId,
  };
  window.__restoreAudio = () => {
    window.AudioContext = kept.AudioContext;
    window.MediaStream = kept.MediaStream;
    HTMLMediaElement.prototype.play = kept.play;
    HTMLMediaElement.prototype.setSinkId = kept.setSinkId;
    delete navigator.mediaDevices;
    const Real = kept.AudioWorkletNode;
    window.__realWorkletNode = Real;
    window.__made = [];
    window.AudioWorkletNode = class extends Real {
      constructor(context, name, options) {
        super(context, name, options);
        window.__made.push(name);
        window.__voiceContext = context;
      }
    };
  };
}
const init = `(${realAudio})(); (${installAudioFakes})({}); window.__restoreAudio();`;

const worklet = readFileSync(new URL('../pitch-worklet.js', import.meta.url), 'utf8');

// The processors' counts: [{ name, blocks }] per instance, in the order made.
const blockCounts = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const node = new window.__realWorkletNode(window.__voiceContext, 'block-count');
        node.port.onmessage = (e) => {
          node.port.close();
          resolve(e.data);
        };
        node.port.postMessage('counts');
      }),
  );

// Follows the connections of every audio graph of the page: "Type>Type" for
// each connection there is now.
async function followGraph(page) {
  const cdp = await h.context.newCDPSession(page);
  const types = new Map();
  const edges = new Map();
  cdp.on('WebAudio.audioNodeCreated', ({ node }) => types.set(node.nodeId, node.nodeType));
  cdp.on('WebAudio.nodesConnected', (e) => {
    edges.set(`${e.sourceId}:${e.sourceOutputIndex ?? 0}>${e.destinationId}:${e.destinationInputIndex ?? 0}`, [e.sourceId, e.destinationId]);
  });
  cdp.on('WebAudio.nodesDisconnected', (e) => {
    for (const [key, [from, to]] of edges) if (from === e.sourceId && (!e.destinationId || to === e.destinationId)) edges.delete(key);
  });
  await cdp.send('WebAudio.enable');
  // The worklet module as the browser fetches it: the counter first.
  cdp.on('Fetch.requestPaused', (e) => {
    cdp.send('Fetch.fulfillRequest', {
      requestId: e.requestId,
      responseCode: 200,
      responseHeaders: [{ name: 'Content-Type', value: 'text/javascript' }],
      body: Buffer.from(`(${countBlocks})();\n${worklet}`).toString('base64'),
    });
  });
  await cdp.send('Fetch.enable', { patterns: [{ urlPattern: '*/pitch-worklet.js' }] });
  return () => [...edges.values()].map(([from, to]) => `${types.get(from)}>${types.get(to)}`).sort();
}

const isle = (overrides = {}) => signedIn('theisle', { games: [ISLE], gameRunning: true, ...overrides });
const made = (page) => page.evaluate(() => window.__made.length);
const testPlays = () => document.querySelector('audio[data-voice-test="1"]').srcObject !== null;
const testStopped = () => document.querySelector('audio[data-voice-test="1"]').srcObject === null;
const inRoom = (n) => document.getElementById('voice-state').textContent === 'Đang bật voice' && window.__fx.rooms.length === n;

// The live chain: microphone, volume (to the meter, the pitch shifter and
// the gate's level input), pitch, tone, gate, the published destination.
const LIVE = [
  'AudioWorklet>BiquadFilter',
  'AudioWorklet>MediaStreamAudioDestination',
  'BiquadFilter>AudioWorklet',
  'Gain>Analyser',
  'Gain>AudioWorklet',
  'Gain>AudioWorklet',
  'MediaStreamAudioSource>Gain',
];

test('after mic tests, changes of microphone and filters, a room left and one dropped, only the live chain runs', async () => {
  const { page, backend } = await h.open('/index.html', {
    init,
    setup: (b) => {
      standardBackend(b, { state: isle({ gameRunning: false }) });
      b.on('voice_api', ({ method }) => (method === 'POST' ? { url: 'wss://media.example.invalid', token: 'tok-1' } : { hear: [], allow: [], rangeM: 40 }));
      b.answer('get_voice_key', 'Alt+V');
    },
  });
  const graph = await followGraph(page);
  await until(page, () => !document.getElementById('main-view').hidden && !document.body.classList.contains('off-voice'), undefined, { timeout: 240000 });
  await page.click('#nav button[data-page="voice"]');

  // Three mic tests started and stopped.
  for (let i = 0; i < 3; i++) {
    await page.click('#voice-test');
    await until(page, testPlays);
    await page.click('#voice-test');
    await until(page, testStopped);
  }
  // A mic test with the noise filter, another microphone, the echo and the
  // volume box changed: each builds the chain again.
  await page.click('#voice-test');
  await until(page, testPlays);
  await until(page, () => document.getElementById('voice-mic').options.length > 2);
  const changes = [
    () => page.click('#voice-ns'),
    () => page.selectOption('#voice-mic', { index: 2 }),
    () => page.click('#voice-ec'),
    () => page.click('#voice-agc'),
  ];
  for (const change of changes) {
    const before = await made(page);
    await change();
    await until(page, (n) => window.__made.length === n + 2, before);
  }
  await page.click('#voice-test');
  await until(page, testStopped);

  // The room joined, left with the game closed, joined again, dropped by
  // the server and joined once more.
  await backend.emit('state', isle());
  await until(page, inRoom, 1, { timeout: 30000 });
  await backend.emit('state', isle({ gameRunning: false }));
  await until(page, () => window.__fx.rooms[0].disconnected === 1 && document.getElementById('voice-state').textContent === 'Chờ vào game');
  await backend.emit('state', isle());
  await until(page, inRoom, 2, { timeout: 30000 });
  await page.evaluate(() => window.__fx.rooms[1].emit('disconnected'));
  await until(page, inRoom, 3, { timeout: 30000 });

  // Every chain made two processors: 3 tests, 1 + 4 for the changes, 3 rooms.
  assert.equal(await made(page), 2 * 11);
  // Over half a second of audio, only the last two run.
  const first = await blockCounts(page);
  const at = await page.evaluate(() => window.__voiceContext.currentTime);
  await until(page, (t) => window.__voiceContext.state === 'running' && window.__voiceContext.currentTime > t + 0.5, at);
  const second = await blockCounts(page);
  const running = second.map((c, i) => [i, c.name, c.blocks - (first[i]?.blocks ?? 0)]).filter(([, , grew]) => grew > 0);
  assert.deepEqual(running.map(([i, name]) => [i, name]), [[20, 'pitch-shift'], [21, 'voice-gate']], JSON.stringify(running));
  // About 375 blocks a second at 48 kHz (345 at 44.1 kHz).
  for (const [, name, grew] of running) assert.ok(grew > 100, `${name} ran ${grew} blocks`);

  // Nothing of the closed chains is left connected; the live one is whole.
  let left = graph();
  for (let i = 0; i < 500 && JSON.stringify(left) !== JSON.stringify(LIVE); i++) {
    await new Promise((r) => setTimeout(r, 20));
    left = graph();
  }
  assert.deepEqual(left, LIVE);
  // The open mic still opens on the fake microphone's beeps.
  await until(page, () => document.getElementById('voice-meter-bar').classList.contains('open'), undefined, { timeout: 20000 });
  await h.closePage(page);
});

// The overlays' short sounds (the handset's keys and ring, the toasts'
// chime) in Chromium's own Web Audio: once a sound has ended, no source plays
// and every audio context the page made rests (suspended or closed), so that
// nothing renders on the audio thread while the window waits, shown or hidden.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { until, standardBackend, signedIn, ISLE } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// Records every audio context the page makes, every source started in one,
// with whether it has ended, and every suspension asked for, with whether the
// microphone was being asked for then. The microphone is a tone of a context
// of its own, given when the test opens window.__audio.micGate (if it set one).
function recordAudio() {
  const Real = window.AudioContext;
  const seen = (window.__audio = { contexts: [], sources: [], suspends: [], micAsked: 0, micGiven: 0, micGate: null });
  window.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      seen.contexts.push(this);
    }
    suspend() {
      seen.suspends.push({ micOpening: seen.micAsked > seen.micGiven });
      return super.suspend();
    }
    createMediaStreamSource(stream) {
      seen.built = this;
      return super.createMediaStreamSource(stream);
    }
    createOscillator() {
      const source = super.createOscillator();
      const record = { started: false, ended: false };
      seen.sources.push(record);
      source.addEventListener('ended', () => (record.ended = true));
      const start = source.start;
      source.start = (...args) => {
        record.started = true;
        return start.apply(source, args);
      };
      return source;
    }
  };
  if (!navigator.mediaDevices) return;
  navigator.mediaDevices.getUserMedia = async () => {
    seen.micAsked++;
    if (seen.micGate) await seen.micGate;
    const mic = new Real();
    const osc = mic.createOscillator();
    const out = mic.createMediaStreamDestination();
    osc.connect(out);
    osc.start();
    seen.micGiven++;
    return out.stream;
  };
}

const audio = (page) => page.evaluate(() => ({
  contexts: window.__audio.contexts.map((c) => c.state),
  started: window.__audio.sources.filter((s) => s.started).length,
  playing: window.__audio.sources.filter((s) => s.started && !s.ended).length,
}));

// Waits for the sounds made so far to end and every context to rest.
async function rests(page, what) {
  await until(page, () => window.__audio.sources.every((s) => !s.started || s.ended)
    && window.__audio.contexts.every((c) => c.state === 'suspended' || c.state === 'closed'), undefined, { timeout: 20000 })
    .catch(async () => assert.fail(`${what}: ${JSON.stringify(await audio(page))}`));
}

const phoneView = (call = null) => ({ enabled: true, number: '5550142', name: 'Trần Văn A', calls: true, call, recent: [], messages: [], unread: 0, blocked: [] });
const RINGING = { id: 'k1', direction: 'in', status: 'ringing', other: { name: 'Lê Văn B', number: '5550199' }, at: new Date().toISOString() };

async function openPhone(world) {
  return h.open('/phone.html', {
    label: 'phone',
    init: recordAudio,
    viewport: { width: 300, height: 580 },
    setup: (b) => {
      b.answer('get_state', { loggedIn: true, gameRunning: true, features: { phone: true, phoneCalls: true } });
      b.answer('get_phone_key', 'Alt+P');
      b.answer('phone_show', null);
      b.on('phone_api', ({ method, path }) => {
        if (method === 'GET' && path === '/launcher/phone') return phoneView(world.call);
        if (method === 'GET' && path === '/launcher/phone/item') return { carried: true, detail: 'có điện thoại' };
        return {};
      });
    },
  });
}

const SOUNDS = [
  // [what sounds, the page, how it is made to sound, and how it stops (or null)]
  ['a toast\'s chime', async () => {
    const { page, backend } = await h.open('/notify.html', { label: 'notify', init: recordAudio, viewport: { width: 380, height: 460 }, setup: (b) => b.answer('notify_hide', null) });
    return { page, sound: () => backend.emit('notify', { items: [{ title: 'Thử thông báo', body: 'Một thông báo thử', kind: 'system' }], sound: true }), silence: null };
  }],
  ['a key of the handset', async () => {
    const world = { call: null };
    const { page, backend } = await openPhone(world);
    return { page, sound: async () => {
      await backend.emit('phone-open');
      await page.click('#keypad button[data-k="5"]');
    }, silence: null };
  }],
  ['the ring of a call coming in, until it ends', async () => {
    const world = { call: null };
    const { page, backend } = await openPhone(world);
    return { page, sound: async () => {
      world.call = RINGING;
      await backend.emit('phone-open');
      await until(page, () => document.getElementById('device').classList.contains('ringing'));
    }, silence: async () => {
      world.call = null;
      await until(page, () => !document.getElementById('device').classList.contains('ringing'), undefined, { timeout: 20000 });
    } };
  }],
];

test('once a sound has ended no source plays and the audio context rests; the next sound plays again', async () => {
  for (const [what, open] of SOUNDS) {
    const { page, sound, silence } = await open();
    await sound();
    await until(page, () => window.__audio.sources.some((s) => s.started));
    await silence?.();
    await rests(page, what);
    // The next sound wakes the same context and it rests again after it.
    const before = (await audio(page)).started;
    await sound();
    await until(page, (n) => window.__audio.sources.filter((s) => s.started).length > n, before);
    await silence?.();
    await rests(page, `${what}, a second time`);
    const seen = await audio(page);
    assert.equal(seen.contexts.length, 1, `${what}: ${JSON.stringify(seen)}`);
    await h.closePage(page);
  }
});

// A voice-key tone that ends while the voice page's microphone opens (for
// its test) leaves the context running: the chain is built on a running
// context and the test is heard; once it stops, the context rests.
test('a tone that ends while the microphone opens never suspends the context the chain is built on', async () => {
  const { page, backend } = await h.open('/index.html', {
    init: recordAudio,
    setup: (b) => {
      standardBackend(b, { state: signedIn('theisle', { games: [ISLE], gameRunning: false }) });
      b.answer('get_voice_key', 'Alt+V');
    },
  });
  await until(page, () => !document.getElementById('main-view').hidden && !document.body.classList.contains('off-voice'), undefined, { timeout: 240000 });
  await page.click('#nav button[data-page="voice"]');
  await until(page, () => !document.querySelector('section[data-page="voice"]').hidden);
  await page.evaluate(() => {
    window.__audio.micGate = new Promise((r) => (window.__audio.openMic = r));
  });
  await page.click('#voice-test');
  await until(page, () => window.__audio.micAsked > window.__audio.micGiven);
  await backend.emit('voice-key', true);
  await until(page, () => window.__audio.sources.length === 1 && window.__audio.sources[0].ended, undefined, { timeout: 20000 });
  assert.deepEqual(await page.evaluate(() => window.__audio.suspends), [], 'suspended while the microphone opened');
  await page.evaluate(() => window.__audio.openMic());
  await until(page, () => document.querySelector('audio[data-voice-test="1"]').srcObject !== null);
  // Running: its time goes on.
  const at = await page.evaluate(() => window.__audio.built.currentTime);
  await until(page, (t) => window.__audio.built.state === 'running' && window.__audio.built.currentTime > t + 0.2, at, { timeout: 20000 });
  await page.click('#voice-test');
  await rests(page, 'the mic test stopped');
  assert.equal(await page.evaluate(() => window.__audio.built.state), 'suspended');
  assert.deepEqual(await page.evaluate(() => window.__audio.suspends.filter((s) => s.micOpening)), []);
  await h.closePage(page);
});

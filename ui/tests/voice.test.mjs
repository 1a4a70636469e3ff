// The proximity voice page with a fake LiveKit client and a fake Web Audio:
// eligibility, joining with its spacing, the near replies (subscriptions,
// volumes, permissions), the dinosaur voice, the gate and the voice key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, features, ISLE, SCUM, settle } from './fixtures.mjs';
import { installAudioFakes } from './audio-fakes.mjs';


// Waits on a condition in the page; the machine may be busy, so the limit is generous.
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 20000, polling: 20 });
let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const isle = (overrides = {}) => signedIn('theisle', { games: [ISLE], gameRunning: true, ...overrides });

// Opens the voice page; `world.near` is the next near reply (or an Error),
// `world.join` the join reply (or an Error). Each voice_api call records its time.
async function openVoice({ state = isle(), storage = {}, setup, show = true, pick = false } = {}) {
  const world = {
    join: { url: 'wss://media.example.invalid', token: 'tok-1' },
    near: { hear: [], allow: [], rangeM: 40 },
    times: [],
  };
  const opened = await h.open('/index.html', {
    clock: new Date('2026-12-14T10:00:00Z'),
    init: installAudioFakes,
    storage,
    setup: (b) => {
      standardBackend(b, { state });
      b.on('voice_api', ({ method, path }) => {
        world.times.push([method, path, Date.now()]);
        const answer = method === 'POST' ? world.join : world.near;
        if (answer instanceof Error) throw new (class extends Error {})(answer.message);
        return structuredClone(answer);
      });
      b.answer('get_voice_key', 'Alt+V');
      setup?.(b);
    },
  });
  const { page } = opened;
  // With two games The Isle is chosen on the picker.
  if (pick) await page.click('#game-cards .gc-theisle');
  await until(page, () => !document.getElementById('main-view').hidden && document.body.dataset.game === 'theisle');
  // Without the feature the page cannot be shown: its tick still runs behind the others.
  if (show) {
    await until(page, () => !document.body.classList.contains('off-voice'));
    await page.click('#nav button[data-page="voice"]');
  }
  return { ...opened, world };
}

// Waits until `fn` holds on the test side.
async function waitFor(fn, what) {
  for (let i = 0; i < 1000 && !fn(); i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(fn(), `timed out waiting for ${what}`);
}

// Moves the clock one tick at a time until `fn` holds in the page.
async function tickUntil(page, fn, arg, ticks = 10) {
  for (let i = 0; i < ticks; i++) {
    if (await page.evaluate(fn, arg)) return;
    await page.clock.runFor(1000);
    await settle(page);
  }
  assert.ok(await page.evaluate(fn, arg), `not reached after ${ticks} ticks: ${fn}`);
}

const inRoom = () => document.getElementById('voice-state').textContent === 'Đang bật voice' && window.__fx.rooms.length > 0;
const fx = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__fx, (k, v) => (k === 'handlers' || k === 'nodes' || k === 'remoteParticipants' ? undefined : v))));

test('first start with empty storage: the defaults', async () => {
  const { page } = await openVoice({ state: isle({ gameRunning: false }) });
  const got = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      on: $('voice-on').checked,
      level: [...document.querySelectorAll('.voice-levels button.active')].map((b) => b.dataset.level),
      mode: document.querySelector('input[name="voice-mode"]:checked')?.value,
      gain: [$('voice-mic-gain').value, $('voice-mic-gain-text').textContent],
      gate: [$('voice-gate').value, $('voice-gate-text').textContent, $('voice-gate-row').hidden],
      checks: ['voice-dino', 'voice-ns', 'voice-ec', 'voice-agc', 'voice-beeps'].map((id) => $(id).checked),
      volume: [$('voice-volume').value, $('voice-volume-text').textContent],
      keyLabel: $('voice-key-label').textContent,
      pitchNote: $('voice-pitch').textContent,
    };
  });
  assert.deepEqual(got, {
    on: true,
    level: ['normal'],
    mode: 'open',
    gain: ['100', '100%'],
    gate: ['25', '25', false],
    checks: [true, true, true, false, true],
    volume: ['100', '100%'],
    keyLabel: 'Phím tắt/bật mic',
    pitchNote: '',
  });
  await until(page, () => document.getElementById('voice-mic').options.length === 3 && document.getElementById('voice-key').textContent === 'Alt+V');
  const devices = await page.evaluate(() => ['voice-mic', 'voice-out'].map((id) => [...document.getElementById(id).options].map((o) => [o.value, o.textContent, o.selected])));
  assert.deepEqual(devices, [
    [['', 'Mặc định của Windows', true], ['mic-1', 'USB Mic', false], ['mic-2', 'Micro', false]],
    [['', 'Mặc định của Windows', true], ['out-1', 'Headset', false]],
  ]);
});

test('eligibility: waiting for the game, the feature off, voice switched off', async () => {
  const cases = [
    { name: 'The Isle not running', state: isle({ gameRunning: false }), wait: true, text: 'Chờ vào game' },
    { name: 'feature off', state: isle({ features: features(true, { voice: false }) }), wait: false, text: 'Voice đang tắt' },
    { name: 'voice off', state: isle(), storage: { voiceOn: '0' }, wait: false, text: 'Voice đang tắt' },
  ];
  for (const c of cases) {
    const { page, backend } = await openVoice({ state: c.state, storage: c.storage, show: c.name !== 'feature off' });
    await page.clock.runFor(5000);
    await until(page, ([wait, t]) => document.getElementById('voice-wait').hidden === !wait && document.getElementById('voice-state').textContent === t, [c.wait, c.text]);
    await settle(page);
    assert.equal(backend.callsTo('voice_api').length, 0, c.name);
    await h.closePage(page);
  }
});

test('joining: the room, the permission to nobody before publishing, then near replies', async () => {
  const { page, world } = await openVoice({ storage: { voiceVolume: '60' } });
  await tickUntil(page, inRoom);
  const first = await fx(page);
  const room = first.rooms[0];
  assert.deepEqual(room.options, { adaptiveStream: false });
  assert.deepEqual([room.url, room.token, room.connectOptions], ['wss://media.example.invalid', 'tok-1', { autoSubscribe: false }]);
  assert.deepEqual(room.permissions.map((p) => [p.all, p.list]), [[false, []]]);
  assert.deepEqual(room.published.map((p) => [p.kind, p.opts]), [['audio', { source: 'microphone', dtx: true }]]);
  assert.ok(room.permissions[0].seq < room.published[0].seq, 'nobody may listen before the track is published');
  assert.deepEqual(first.getUserMedia.filter((c) => typeof c.audio === 'object'), [{ audio: { noiseSuppression: true, echoCancellation: true, autoGainControl: false } }]);
  assert.deepEqual(first.worklets, ['pitch-worklet.js']);
  assert.deepEqual(first.oscillators.map((o) => [o.freq, o.gain]), [[1000, 0.06]]);
  assert.equal(await page.isVisible('#nav-voice-live'), true);
  assert.equal(await page.isVisible('#voice-live'), true);

  // Two participants: p1 heard at half volume, p2 not heard.
  await page.evaluate(() => {
    const r = window.__fx.rooms[0];
    window.__fx.addParticipant(r, 'p1', 'P1', false);
    window.__fx.addParticipant(r, 'p2', 'P2', true);
  });
  world.near = { hear: [{ id: 'p1', volume: 0.5 }], allow: ['p1', 'p2'], rangeM: 42 };
  await page.clock.runFor(1000);
  await until(page, () => document.getElementById('voice-near').textContent === '🔊 nghe thấy 1 người');
  const heard = await page.evaluate(() => {
    const r = window.__fx.rooms[0];
    const p = (id) => r.remoteParticipants.get(id);
    const pub = (id) => [...p(id).audioTrackPublications.values()][0];
    return { p1: [pub('p1').isSubscribed, p('p1').volumes], p2: [pub('p2').isSubscribed, p('p2').volumes], permissions: r.permissions.map((x) => x.list) };
  });
  assert.deepEqual(heard.p1[0], true);
  assert.ok(Math.abs(heard.p1[1].at(-1) - 0.3) < 1e-9, `volume ${heard.p1[1]}`);
  assert.deepEqual(heard.p2, [false, []]);
  assert.deepEqual(heard.permissions.at(-1), [{ participantIdentity: 'p1', allowAll: true }, { participantIdentity: 'p2', allowAll: true }]);
  assert.equal(await page.textContent('#voice-range'), 'Tiếng bạn vang khoảng 42 m');
  const near = world.times.filter((t) => t[0] === 'GET').at(-1);
  assert.equal(near[1], '/launcher/voice/near?level=normal');

  // The same list again is not sent; the same people in another order are;
  // a comma inside an identity makes another list.
  const permissionCount = () => page.evaluate(() => window.__fx.rooms[0].permissions.length);
  const steps = [
    [['p1', 'p2'], 2],
    [['p2', 'p1'], 3],
    [['a', 'b'], 4],
    [['a,b'], 5],
    [['a,b'], 5],
  ];
  for (const [allow, count] of steps) {
    world.near = { hear: [], allow, rangeM: 42 };
    const polls = world.times.length;
    await page.clock.runFor(1000);
    await waitFor(() => world.times.length > polls, 'the poll');
    await until(page, (n) => window.__fx.rooms[0].permissions.length >= n && document.getElementById('voice-near').textContent === 'Không nghe thấy ai', count);
    await settle(page);
    assert.equal(await permissionCount(), count, JSON.stringify(allow));
  }
  // An empty hear list: everyone unsubscribed.
  assert.equal(await page.textContent('#voice-near'), 'Không nghe thấy ai');
  assert.deepEqual(await page.evaluate(() => [...window.__fx.rooms[0].remoteParticipants.values()].map((p) => [...p.audioTrackPublications.values()][0].isSubscribed)), [false, false]);

  // A new level is used by the next poll.
  await page.click('.voice-levels button[data-level="shout"]');
  await until(page, () => document.querySelector('.voice-levels button.active')?.dataset.level === 'shout');
  await page.clock.runFor(1000);
  await waitFor(() => world.times.filter((t) => t[0] === 'GET').at(-1)[1] === '/launcher/voice/near?level=shout', 'a poll at the new level');
});

test('a join that fails waits more than 4 s before the next one', async () => {
  const { page, world } = await openVoice();
  world.join = new Error('Voice đang tắt.');
  await tickUntil(page, () => document.getElementById('voice-state').textContent === 'Chưa bật được voice');
  assert.equal(await page.textContent('#voice-error'), 'Voice đang tắt.');
  const joins = () => world.times.filter((t) => t[0] === 'POST').length;
  assert.equal(joins(), 1);
  // Ticks come every second: 1 to 4 s after the failed join start nothing.
  for (let i = 1; i <= 4; i++) {
    await page.clock.runFor(1000);
    await settle(page);
    assert.equal(joins(), 1, `${i} s after the first join`);
  }
  await page.clock.runFor(1000);
  await waitFor(() => joins() === 2, 'the first tick more than 4 s later joins');
  // The microphone is not held open between tries.
  const streams = await page.evaluate(() => window.__fx.streams);
  assert.equal(streams, 0, `microphone opened ${streams} times`);
});

test('a join that fails after the room connected disconnects that room', async () => {
  const { page } = await openVoice();
  await page.evaluate(() => (window.__fx.fail.publish = 'publish refused'));
  await tickUntil(page, () => document.getElementById('voice-state').textContent === 'Chưa bật được voice');
  const got = await fx(page);
  assert.equal(got.rooms.length, 1);
  assert.equal(got.rooms[0].disconnected, 1);
  assert.equal(await page.textContent('#voice-error'), 'publish refused');
  assert.equal(await page.isHidden('#nav-voice-live'), true);
  assert.equal(got.stoppedTracks, got.streams, 'the microphone was closed again');
  assert.equal(got.streams, 1);
  // The next try, 4 s on, makes a new room.
  await page.evaluate(() => (window.__fx.fail.publish = null));
  await tickUntil(page, inRoom);
  assert.equal((await fx(page)).rooms.length, 2);
});

test('the dinosaur voice: ratio, shelf gain and the note', async () => {
  const { page, world } = await openVoice();
  await tickUntil(page, inRoom);
  const read = () =>
    page.evaluate(() => {
      const node = window.__fx.nodes.find((n) => n.kind === 'worklet:pitch-shift');
      const shelf = window.__fx.nodes.find((n) => n.kind === 'biquad');
      return { ratio: node.parameters.get('ratio').value, gain: shelf.gain.value, type: shelf.type, freq: shelf.frequency.value, note: document.getElementById('voice-pitch').textContent };
    });
  const cases = [
    { pitch: -3, ratio: 0.8409, gain: 3.6, note: '(đang trầm 3 cung)' },
    { pitch: 8, ratio: 2 ** (8 / 12), gain: -6, note: '(đang cao 8 cung)' },
    { pitch: 0.4, ratio: 2 ** (0.4 / 12), gain: -0.48, note: '' },
    { pitch: -2.5, ratio: 2 ** (-2.5 / 12), gain: 3, note: '(đang trầm 2.5 cung)' },
  ];
  for (const c of cases) {
    world.near = { hear: [], allow: [], rangeM: 40, pitch: c.pitch };
    await page.clock.runFor(1000);
    await until(page, (n) => document.getElementById('voice-pitch').textContent === n, c.note);
    const got = await read();
    assert.ok(Math.abs(got.ratio - c.ratio) < 1e-4, `${c.pitch}: ratio ${got.ratio}`);
    assert.ok(Math.abs(got.gain - c.gain) < 1e-9, `${c.pitch}: gain ${got.gain}`);
    assert.deepEqual([got.type, got.freq], ['lowshelf', 220]);
  }
  await page.click('#voice-dino');
  await until(page, () => document.getElementById('voice-pitch').textContent === '');
  const off = await read();
  assert.deepEqual([off.ratio, off.gain], [1, 0]);
  assert.equal(await page.evaluate(() => localStorage.getItem('voiceDino')), '0');
});

test('the pitch processor that fails to load: no pitch node, the shelf still follows', async () => {
  const { page, world } = await openVoice();
  await page.evaluate(() => (window.__fx.fail.worklet = 'no worklet'));
  world.near = { hear: [], allow: [], rangeM: 40, pitch: -5 };
  await tickUntil(page, () => document.getElementById('voice-pitch').textContent === '(đang trầm 5 cung)');
  const got = await page.evaluate(() => ({ worklet: window.__fx.nodes.some((n) => n.kind.startsWith('worklet')), gain: window.__fx.nodes.find((n) => n.kind === 'biquad').gain.value }));
  assert.deepEqual(got, { worklet: false, gain: 6 });
});

test('the gate without the worklet: open mic with its 400 ms hold, push-to-talk following the key, the meter', async () => {
  const { page, backend: b } = await openVoice();
  // The worklet fails to load: the gate is a gain the meter's steps set.
  await page.evaluate(() => (window.__fx.fail.worklet = 'no worklet'));
  await tickUntil(page, inRoom);
  const gate = () => page.evaluate(() => {
    const g = window.__fx.nodes.filter((n) => n.kind === 'gain' && n.outputs[0]?.kind === 'destination').at(-1);
    return { value: g.gain.value, bar: document.getElementById('voice-meter-bar').className, width: document.getElementById('voice-meter-bar').style.width };
  });
  // Level 30 (−42 dB) with the threshold at 25.
  await page.evaluate(() => (window.__fx.level = 10 ** (-42 / 20)));
  await page.clock.runFor(50);
  let g = await gate();
  assert.equal(g.value, 1);
  assert.match(g.bar, /\bopen\b/);
  assert.ok(Math.abs(parseFloat(g.width) - 30) < 1e-6, g.width);
  await page.evaluate(() => (window.__fx.level = 0));
  await page.clock.runFor(350);
  assert.equal((await gate()).value, 1, 'still open within 400 ms');
  await page.clock.runFor(50);
  g = await gate();
  assert.equal(g.value, 0, 'shut 400 ms after the level last reached the threshold');
  assert.equal(g.width, '0%');

  // The voice key in open mic mutes and unmutes, releases do nothing.
  const tones = () => page.evaluate(() => window.__fx.oscillators.map((o) => o.freq));
  const before = (await tones()).length;
  await page.evaluate(() => (window.__fx.level = 1));
  await page.clock.runFor(50);
  assert.equal((await gate()).value, 1);
  // The key acts at once, not at the meter's next step (a hidden page runs
  // its timers about once a second).
  await b.emit('voice-key', true);
  assert.equal((await gate()).value, 0, 'muted at once');
  await page.clock.runFor(50);
  assert.equal((await gate()).value, 0, 'muted: the gate stays shut');
  assert.equal(await page.textContent('#voice-mic-state'), '🔇 Mic tắt');
  await b.emit('voice-key', false);
  await b.emit('voice-key', true);
  await page.clock.runFor(50);
  assert.equal((await gate()).value, 1);
  assert.deepEqual((await tones()).slice(before), [500, 1200]);

  // Push-to-talk: the gate follows the key whatever the level.
  await page.check('input[name="voice-mode"][value="ptt"]');
  assert.equal(await page.isHidden('#voice-gate-row'), true);
  assert.equal(await page.textContent('#voice-key-label'), 'Phím bấm để nói');
  await page.clock.runFor(50);
  assert.equal((await gate()).value, 0);
  assert.equal(await page.textContent('#voice-mic-state'), 'Giữ phím để nói');
  await page.evaluate(() => (window.__fx.level = 0));
  await b.emit('voice-key', true);
  assert.equal((await gate()).value, 1, 'open at the press');
  assert.match((await gate()).bar, /\bopen\b/);
  await page.clock.runFor(50);
  assert.equal((await gate()).value, 1);
  assert.equal(await page.textContent('#voice-mic-state'), '● Đang nói');
  await b.emit('voice-key', false);
  assert.equal((await gate()).value, 0, 'shut at the release');
  await page.clock.runFor(50);
  assert.equal((await gate()).value, 0);
  assert.deepEqual((await tones()).slice(before + 2), [1200, 800]);
});

// The gate as the processor decides it while the page's timers stand still
// (the clock is not moved): a hidden window's timers run about once a second.
test('the gate on the audio thread: open mic, its hold and threshold, the key and the mute, with the page timers stopped', async () => {
  const { page, backend: b } = await openVoice();
  await tickUntil(page, inRoom);
  // The gate is whatever feeds the published track: its last sample over
  // the 0.5 it was given, or a gain's value.
  const gate = () => page.evaluate(() => {
    const g = window.__fx.nodes.filter((n) => n.outputs[0]?.kind === 'destination').at(-1);
    const value = g.kind === 'gain' ? g.gain.value : g.out === undefined ? 0 : g.out / 0.5;
    return { value, bar: document.getElementById('voice-meter-bar').classList.contains('open'), messages: g.messages?.length ?? 0 };
  });
  const render = async (level, ms) => {
    await page.evaluate(([l, t]) => {
      if (l !== null) window.__fx.level = l;
      window.__fx.render(t);
    }, [level, ms]);
  };
  const near = (v, want, what) => assert.ok(Math.abs(v - want) < 1e-3, `${what}: ${v}`);
  // Level 30 (−42 dB) with the threshold at 25.
  await render(10 ** (-42 / 20), 100);
  let g = await gate();
  near(g.value, 1, 'open on speech');
  await until(page, () => document.getElementById('voice-meter-bar').classList.contains('open'));
  // The hold: 400 ms after the last loud block, counted from when the
  // 1024-sample window has let the speech go.
  await render(0, 300);
  near((await gate()).value, 1, 'still open within 400 ms');
  await render(null, 200);
  near((await gate()).value, 0, 'shut after the hold');
  await until(page, () => !document.getElementById('voice-meter-bar').classList.contains('open'));
  assert.equal((await gate()).messages, 2, 'one message to open, one to shut');

  // The gate slider moves the point: level 30 no longer opens at 35.
  await page.$eval('#voice-gate', (el) => {
    el.value = '35';
    el.dispatchEvent(new Event('input'));
  });
  await render(10 ** (-42 / 20), 100);
  near((await gate()).value, 0, 'below the raised threshold');
  await render(10 ** (-30 / 20), 100);
  near((await gate()).value, 1, 'level 50 opens it');

  // The mute shuts it at once whatever the level; the key again lets the level decide.
  await b.emit('voice-key', true);
  await render(null, 100);
  near((await gate()).value, 0, 'muted');
  await b.emit('voice-key', false);
  await b.emit('voice-key', true);
  await render(null, 100);
  near((await gate()).value, 1, 'unmuted');

  // Push-to-talk: the key, not the level.
  await page.check('input[name="voice-mode"][value="ptt"]');
  await render(null, 100);
  near((await gate()).value, 0, 'push-to-talk without the key');
  await render(0, 100);
  await b.emit('voice-key', true);
  await render(null, 100);
  near((await gate()).value, 1, 'the key held');
  await until(page, () => document.getElementById('voice-meter-bar').classList.contains('open'));
  await b.emit('voice-key', false);
  await render(null, 100);
  near((await gate()).value, 0, 'the key released');
  await until(page, () => !document.getElementById('voice-meter-bar').classList.contains('open'));
});

test('a failed poll leaves the room; logging out leaves it too', async () => {
  const { page, world, backend: b } = await openVoice();
  await tickUntil(page, inRoom);
  world.near = new Error('Dino của bạn không ở trên đảo.');
  await page.clock.runFor(1000);
  await until(page, () => document.getElementById('voice-state').textContent === 'Voice tạm ngắt');
  assert.equal(await page.textContent('#voice-error'), 'Dino của bạn không ở trên đảo.');
  let got = await fx(page);
  assert.equal(got.rooms[0].disconnected, 1);
  assert.equal(got.oscillators.at(-1).freq, 500);
  assert.equal(await page.isHidden('#nav-voice-live'), true);

  world.near = { hear: [], allow: [], rangeM: 40 };
  await tickUntil(page, inRoom);
  await b.emit('state', isle({ loggedIn: false }));
  await until(page, () => document.getElementById('voice-state').textContent === 'Đã ngắt voice');
  got = await fx(page);
  assert.equal(got.rooms[1].disconnected, 1);
  assert.equal(await page.$$eval('audio[data-voice="1"]', (l) => l.length), 0);
});

test('heard tracks get their own elements on the chosen output; the output change moves them', async () => {
  const { page } = await openVoice({ storage: { voiceOut: 'out-1' } });
  await tickUntil(page, inRoom);
  await page.evaluate(() => {
    const r = window.__fx.rooms[0];
    window.__track = window.__fx.track('audio');
    r.emit('trackSubscribed', window.__track);
    r.emit('trackSubscribed', window.__fx.track('video'));
  });
  assert.equal(await page.$$eval('audio[data-voice="1"]', (l) => l.length), 1);
  await until(page, () => document.getElementById('voice-out').value === 'out-1');
  await page.selectOption('#voice-out', '');
  await until(page, () => window.__fx.sinks.filter((s) => s[0] === 'voice').length === 2);
  assert.deepEqual(await page.evaluate(() => window.__fx.sinks.filter((s) => s[0] === 'voice')), [['voice', 'out-1'], ['voice', '']]);
  await page.evaluate(() => window.__fx.rooms[0].emit('trackUnsubscribed', window.__track));
  assert.equal(await page.$$eval('audio[data-voice="1"]', (l) => l.length), 0);
});

test('the mic test opens the microphone and stops when another page is chosen', async () => {
  const { page } = await openVoice({ state: isle({ gameRunning: false }) });
  await page.click('#voice-test');
  // The test plays once the chain is built, after the microphone and the worklet.
  await until(page, () => document.getElementById('voice-test').textContent === '⏹ Dừng nghe thử' && window.__fx.streams === 1
    && document.querySelector('audio[data-voice-test="1"]').srcObject !== null);
  await page.click('#nav button[data-page="play"]');
  await until(page, () => document.querySelector('audio[data-voice-test="1"]').srcObject === null);
  assert.equal(await page.evaluate(() => window.__fx.stoppedTracks), 1);
});

// A microphone that cannot be opened is said in the page's words, whatever
// the engine's English: for the mic test, a change of microphone and a join.
const MIC_FAILURES = [
  // [the error, what the page says]
  [{ name: 'NotAllowedError', message: 'Permission denied' }, 'Micro bị từ chối. Hãy cho phép dùng micro để dùng voice.'],
  [{ name: 'NotFoundError', message: 'Requested device not found' }, 'Không tìm thấy micro. Hãy cắm micro hoặc chọn micro khác rồi thử lại.'],
  // WebKit without a microphone, or without the one chosen.
  [{ name: 'OverconstrainedError', message: 'Invalid constraint' }, 'Không tìm thấy micro. Hãy cắm micro hoặc chọn micro khác rồi thử lại.'],
  [{ name: 'NotReadableError', message: 'Could not start audio source' }, 'Không mở được micro: có thể ứng dụng khác đang dùng nó.'],
  [{ name: 'AbortError', message: 'Starting audio failed' }, 'Không mở được micro.'],
];

test('a microphone that cannot be opened: the mic test, another microphone and a join say why in Vietnamese', async () => {
  const { page } = await openVoice({ state: isle({ gameRunning: false }) });
  for (const [failure, want] of MIC_FAILURES) {
    const what = failure.name;
    await page.evaluate((f) => (window.__fx.fail.getUserMedia = f), failure);
    await page.evaluate(() => (document.getElementById('voice-error').textContent = ''));
    await page.click('#voice-test');
    await until(page, () => document.getElementById('voice-error').textContent !== '');
    assert.equal(await page.textContent('#voice-error'), want, `the mic test: ${what}`);
    assert.equal(await page.textContent('#voice-test'), '🎧 Nghe thử mic', what);

    // The test plays; the microphone chosen then fails.
    await page.evaluate(() => (window.__fx.fail.getUserMedia = null));
    await page.evaluate(() => (document.getElementById('voice-error').textContent = ''));
    await page.click('#voice-test');
    await until(page, () => document.querySelector('audio[data-voice-test="1"]').srcObject !== null);
    await page.evaluate((f) => (window.__fx.fail.getUserMedia = f), failure);
    await page.selectOption('#voice-mic', 'mic-2');
    await until(page, () => document.getElementById('voice-error').textContent !== '');
    assert.equal(await page.textContent('#voice-error'), want, `another microphone: ${what}`);
    await page.click('#voice-test');
    await until(page, () => document.querySelector('audio[data-voice-test="1"]').srcObject === null);
    await page.selectOption('#voice-mic', '');
  }
  await h.closePage(page);
  // Joining the room with no microphone.
  const [failure, want] = MIC_FAILURES[1];
  const joined = await openVoice();
  await joined.page.evaluate((f) => (window.__fx.fail.getUserMedia = f), failure);
  await tickUntil(joined.page, () => document.getElementById('voice-state').textContent === 'Chưa bật được voice');
  assert.equal(await joined.page.textContent('#voice-error'), want, 'the join');
});

test('the mic test stops when a switch sends the page back to play', async () => {
  const { page, backend } = await openVoice({ state: isle({ gameRunning: false }) });
  await page.click('#voice-test');
  await until(page, () => document.getElementById('voice-test').textContent === '⏹ Dừng nghe thử' && window.__fx.streams === 1
    && document.querySelector('audio[data-voice-test="1"]').srcObject !== null);
  await backend.emit('state', isle({ gameRunning: false, features: features(true, { voice: false }) }));
  await until(page, () => document.querySelector('audio[data-voice-test="1"]').srcObject === null);
  assert.equal(await page.$eval('section[data-page="play"]', (s) => s.hidden), false);
  assert.equal(await page.evaluate(() => window.__fx.stoppedTracks), 1);
});

// The ways the voice page is left while its mic test plays, each also while
// the microphone is still opening: nothing plays back after it and the
// microphone is let go.
const LEAVE = [
  ['another page', (page) => page.click('#nav button[data-page="play"]')],
  ['a sign-out', (page, backend) => backend.emit('state', isle({ gameRunning: false, loggedIn: false, me: null }))],
  ['the game picker', async (page) => {
    await page.click('#switch-game');
    await until(page, () => !document.getElementById('game-select').hidden);
  }],
  ['the window being hidden', (page) => page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  })],
];
for (const [how, leave] of LEAVE) {
  for (const opening of [false, true]) {
    test(`the mic test ends when ${how} leaves the page${opening ? ' while the microphone opens' : ''}`, async () => {
      const { page, backend } = await openVoice({ state: isle({ gameRunning: false, games: [ISLE, SCUM] }), pick: true });
      if (opening) {
        await page.evaluate(() => {
          window.__fx.micGate = new Promise((r) => (window.__fx.openMic = r));
        });
      }
      await page.click('#voice-test');
      await until(page, () => document.getElementById('voice-test').textContent === '⏹ Dừng nghe thử'
        && window.__fx.getUserMedia.filter((c) => typeof c.audio === 'object').length === 1);
      if (!opening) await until(page, () => document.querySelector('audio[data-voice-test="1"]').srcObject !== null);
      await leave(page, backend);
      if (opening) await page.evaluate(() => window.__fx.openMic());
      await until(page, () => document.querySelector('audio[data-voice-test="1"]').srcObject === null
        && window.__fx.stoppedTracks === 1 && document.getElementById('voice-test').textContent === '🎧 Nghe thử mic');
      await settle(page);
      assert.equal(await page.evaluate(() => document.querySelector('audio[data-voice-test="1"]').srcObject), null);
      assert.equal(await page.evaluate(() => [window.__fx.streams, window.__fx.stoppedTracks]).then(String), '1,1');
      await h.closePage(page);
    });
  }
}

test('choosing the voice key: a mouse button, a key, a refusal', async () => {
  let stored = 'Alt+V';
  const { page, backend: b } = await openVoice({
    state: isle({ gameRunning: false }),
    setup: (x) => {
      x.on('get_voice_key', () => stored);
      x.on('set_voice_key', ({ key }) => {
        if (key === 'KeyQ') throw new (class extends Error {})('Phím voice phải khác phím bộ đàm, bản đồ và điện thoại.');
        stored = key;
        return null;
      });
    },
  });
  await until(page, () => document.getElementById('voice-key').textContent === 'Alt+V');
  await page.click('#voice-key');
  assert.equal(await page.textContent('#voice-key'), 'Bấm một phím hoặc nút chuột…');
  const box = await page.$eval('#voice-card', (e) => { const r = e.getBoundingClientRect(); return [r.left + 20, r.top + 20]; });
  await page.mouse.click(box[0], box[1], { button: 'left' });
  await settle(page);
  assert.equal(b.callsTo('set_voice_key').length, 0, 'the left button keeps listening');
  await page.mouse.click(box[0], box[1], { button: 'middle' });
  await until(page, () => document.getElementById('voice-key').textContent === 'Chuột giữa');
  assert.deepEqual(b.callsTo('set_voice_key').map((c) => c.args.key), ['MouseMiddle']);

  await page.click('#voice-key');
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyB');
  await page.keyboard.up('Shift');
  await until(page, () => document.getElementById('voice-key').textContent === 'Shift+KeyB');

  await page.click('#voice-key');
  await page.keyboard.press('KeyQ');
  await until(page, () => document.getElementById('voice-error').textContent === 'Phím voice phải khác phím bộ đàm, bản đồ và điện thoại.');
  await until(page, () => document.getElementById('voice-key').textContent === 'Shift+KeyB');
});

test('screenshot: the voice page in a room', async () => {
  const { page, world } = await openVoice();
  world.near = { hear: [{ id: 'p1', volume: 0.8 }, { id: 'p2', volume: 0.4 }], allow: ['p1'], rangeM: 65, pitch: -3 };
  await tickUntil(page, () => document.getElementById('voice-near').textContent === '🔊 nghe thấy 2 người');
  await page.evaluate(() => {
    window.__fx.level = 10 ** (-30 / 20);
    window.__fx.render(100);
  });
  await page.clock.runFor(100);
  await until(page, () => document.getElementById('voice-meter-bar').classList.contains('open'));
  const file = await h.screenshot(page, 'voice-page');
  assert.ok(file.endsWith('voice-page.png'));
});

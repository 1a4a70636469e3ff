// The radio page and the phone card with a fake LiveKit client and a fake
// Web Audio: the radio information, joining and leaving channels with their
// clicks, push-to-talk, the server's removal, the volume and the keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { standardBackend, signedIn, features, SCUM, settle } from './fixtures.mjs';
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

const INFO = {
  enabled: true,
  game: 'scum',
  requiresItem: { items: ['Radio', 'Walkie Talkie'], needsBattery: true },
  publicRange: { min: 100, max: 199.9 },
  channels: [
    { frequency: '145.5', name: 'Clan Sói', allowed: true },
    { frequency: '150.0', name: 'Cảnh sát', allowed: false },
    { frequency: '160.2', name: 'Chợ', allowed: true },
  ],
};

async function openRadio({ storage = {}, setup } = {}) {
  const world = { info: structuredClone(INFO), joins: [], phone: { number: '555-0142', name: 'Trần Văn A' } };
  const opened = await h.open('/index.html', {
    init: installAudioFakes,
    storage,
    setup: (b) => {
      standardBackend(b, { state: signedIn('scum', { games: [SCUM] }) });
      b.on('radio_info', () => structuredClone(world.info));
      b.on('radio_join', ({ frequency }) => {
        world.joins.push(frequency);
        if (world.joinError) throw new (class extends Error {})(world.joinError);
        return { url: 'wss://radio.example.invalid', token: 'tok-' + frequency, name: 'Kênh ' + frequency, callsign: 'SÓI-7' };
      });
      b.answer('get_ptt_key', 'CapsLock');
      b.on('phone_api', () => {
        if (world.phone instanceof Error) throw new (class extends Error {})(world.phone.message);
        return structuredClone(world.phone);
      });
      b.answer('get_phone_key', 'Alt+P');
      setup?.(b);
    },
  });
  const { page } = opened;
  await until(page, () => !document.getElementById('main-view').hidden && !document.body.classList.contains('off-radio'));
  await page.click('#nav button[data-page="radio"]');
  await until(page, () => document.querySelectorAll('#radio-channels button').length === 3);
  return { ...opened, world };
}

const rooms = (page) => page.evaluate(() => window.__fx.rooms.map((r) => ({ options: r.options, url: r.url, token: r.token, connect: r.connectOptions, mic: r.mic, disconnected: r.disconnected, devices: r.devices })));
const beeps = (page) => page.evaluate(() => window.__fx.oscillators.map((o) => o.freq));

test('the radio information: status, requirement, placeholder and channel buttons', async () => {
  const { page, backend, world } = await openRadio();
  const got = await page.evaluate(() => ({
    state: document.getElementById('radio-state').textContent,
    need: document.getElementById('radio-need').hidden ? null : document.getElementById('radio-need').textContent,
    placeholder: document.getElementById('radio-freq').placeholder,
    channels: [...document.querySelectorAll('#radio-channels button')].map((b) => [b.textContent, b.disabled]),
  }));
  assert.deepEqual(got, {
    state: 'Đang trong SCUM',
    need: '📻 Nhân vật phải mang Radio hoặc Walkie Talkie còn pin trong game (loot hoặc mua ở trader General Goods).',
    placeholder: 'Tần số 100–199.9',
    channels: [['145.5 · Clan Sói', false], ['150.0 · Cảnh sát', true], ['160.2 · Chợ', false]],
  });
  // The server's radio off: that status, the old channel list stays.
  world.info = { enabled: false, channels: [] };
  await backend.emit('login-complete', null);
  await until(page, () => document.getElementById('radio-state').textContent === 'Server chưa bật bộ đàm');
  assert.equal(await page.$$eval('#radio-channels button', (b) => b.length), 3);
  // Without a game and without a requirement.
  world.info = { ...INFO, game: null, requiresItem: null };
  await backend.emit('state', signedIn('scum', { games: [SCUM] }));
  await until(page, () => document.getElementById('radio-state').textContent === 'Mở game để dùng bộ đàm');
  assert.equal(await page.isHidden('#radio-need'), true);
});

test('joining: the room, the on-air block and the join click; a second channel leaves the first without the leave click', async () => {
  const { page, world } = await openRadio({ storage: { radioMic: 'mic-2' } });
  await until(page, () => document.getElementById('radio-mic').value === 'mic-2');
  await page.click('#radio-channels button:has-text("Clan Sói")');
  await until(page, () => !document.getElementById('radio-on-air').hidden);
  let r = await rooms(page);
  assert.equal(r.length, 1);
  assert.deepEqual(r[0].options, { adaptiveStream: false, audioCaptureDefaults: { deviceId: 'mic-2', echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  assert.deepEqual([r[0].url, r[0].token, r[0].connect], ['wss://radio.example.invalid', 'tok-145.5', { autoSubscribe: true }]);
  assert.deepEqual(r[0].mic, [], 'the microphone stays off until push-to-talk');
  assert.equal(await page.textContent('#radio-current'), 'Kênh 145.5');
  assert.equal(await page.textContent('#radio-callsign'), 'SÓI-7');
  assert.equal(await page.isVisible('#nav-radio-live'), true);
  assert.equal(await page.isVisible('#radio-leave'), true);
  assert.deepEqual(await beeps(page), [1200]);
  assert.equal(await page.evaluate(() => window.__fx.oscillators[0].gain), 0.08);

  // A typed frequency, tuned with Enter: the first room goes, without 500 Hz.
  await page.fill('#radio-freq', '  150.0 ');
  await page.press('#radio-freq', 'Enter');
  await until(page, () => window.__fx.rooms.length === 2 && document.getElementById('radio-current').textContent === 'Kênh 150.0');
  r = await rooms(page);
  assert.equal(r[0].disconnected, 1);
  assert.deepEqual(world.joins, ['145.5', '150.0']);
  assert.deepEqual(await beeps(page), [1200, 1200]);

  // Leaving with the button: 500 Hz and the on-air block gone.
  await page.click('#radio-leave');
  await until(page, () => document.getElementById('radio-on-air').hidden);
  assert.deepEqual(await beeps(page), [1200, 1200, 500]);
  assert.equal((await rooms(page))[1].disconnected, 1);
  assert.equal(await page.isHidden('#nav-radio-live'), true);
});

test('push-to-talk: nothing off the air; on a channel the microphone follows the key', async () => {
  const { page, backend } = await openRadio();
  await backend.emit('ptt', true);
  await settle(page);
  assert.deepEqual(await beeps(page), [], 'off the air: no click');
  await page.click('#radio-channels button:has-text("Chợ")');
  await until(page, () => !document.getElementById('radio-on-air').hidden);
  // The press off the air left `transmitting` off: this press goes on the air.
  await backend.emit('ptt', true);
  await until(page, () => window.__fx.rooms[0].mic.length === 1);
  await backend.emit('ptt', true);
  await backend.emit('ptt', false);
  await until(page, () => window.__fx.rooms[0].mic.length === 2);
  assert.deepEqual((await rooms(page))[0].mic, [true, false]);
  assert.deepEqual(await beeps(page), [1200, 1400, 900]);
  const stops = await page.evaluate(() => window.__fx.nodes.filter((n) => n.kind === 'oscillator').map((n) => Math.round(n.stopAt * 1000)));
  assert.deepEqual(stops, [60, 50, 80]);

  // A microphone that cannot be switched on: why, in the page's words (not the engine's English).
  await page.evaluate(() => (window.__fx.fail.mic = { name: 'NotReadableError', message: 'Could not start audio source' }));
  await backend.emit('ptt', true);
  await until(page, () => document.getElementById('radio-error').textContent === 'Không mở được micro: có thể ứng dụng khác đang dùng nó.');
  assert.equal(await page.$eval('#radio-on-air .on-air', (e) => e.classList.contains('tx')), true);
});

test('removal by the server: the text, off the air, and the room forgotten', async () => {
  const { page, backend } = await openRadio();
  await page.click('#radio-channels button:has-text("Clan Sói")');
  await until(page, () => !document.getElementById('radio-on-air').hidden);
  await page.evaluate(() => window.__fx.rooms[0].emit('disconnected', window.LivekitClient.DisconnectReason.PARTICIPANT_REMOVED));
  await until(page, () => document.getElementById('radio-on-air').hidden);
  assert.equal(await page.textContent('#radio-error'), 'Mất sóng: Radio trong game hết pin hoặc không còn mang theo.');
  assert.equal(await page.isHidden('#radio-leave'), true);
  await backend.emit('ptt', true);
  await settle(page);
  assert.deepEqual((await rooms(page))[0].mic, [], 'push-to-talk does not reach the dead room');
  assert.deepEqual(await beeps(page), [1200]);
});

test('voices through the radio band; the volume slider changes them at once', async () => {
  const { page } = await openRadio({ storage: { radioVolume: '80' } });
  assert.equal(await page.inputValue('#radio-volume'), '80');
  await page.click('#radio-channels button:has-text("Clan Sói")');
  await until(page, () => !document.getElementById('radio-on-air').hidden);
  await page.evaluate(() => window.__fx.rooms[0].emit('trackSubscribed', window.__fx.track('audio')));
  const chain = () =>
    page.evaluate(() => {
      const filters = window.__fx.nodes.filter((n) => n.kind === 'biquad').map((n) => [n.type, n.frequency.value]);
      const gain = window.__fx.nodes.filter((n) => n.kind === 'gain' && n.outputs[0]?.kind === 'output').at(-1);
      return { filters, gain: gain.gain.value };
    });
  assert.deepEqual(await chain(), { filters: [['highpass', 300], ['lowpass', 3400]], gain: 0.8 });
  await page.$eval('#radio-volume', (s) => {
    s.value = '150';
    s.dispatchEvent(new Event('input'));
  });
  assert.equal((await chain()).gain, 1.5);
  assert.equal(await page.evaluate(() => localStorage.getItem('radioVolume')), '150');
  // Talking line: the others by name, never the member.
  await page.evaluate(() => window.__fx.rooms[0].emit('activeSpeakersChanged', [{ identity: 'me', name: 'Tôi' }, { identity: 'u2', name: 'Bình' }, { identity: 'u3', name: '' }]));
  assert.equal(await page.textContent('#radio-talking'), '🔊 Bình, u3');
  await page.evaluate(() => window.__fx.rooms[0].emit('activeSpeakersChanged', [{ identity: 'me', name: 'Tôi' }]));
  assert.equal(await page.textContent('#radio-talking'), '');
  // Another microphone while on the channel switches the room's input.
  await page.selectOption('#radio-mic', 'mic-1');
  await until(page, () => window.__fx.rooms[0].devices.length === 1);
  assert.deepEqual((await rooms(page))[0].devices, [['audioinput', 'mic-1']]);
  assert.equal(await page.evaluate(() => localStorage.getItem('radioMic')), 'mic-1');
});

// Each heard voice's band (source, two filters, gain) is taken out of the
// graph when the voice is no longer heard, not when the channel is left.
test('a voice no longer heard leaves the audio graph: unsubscribed, its track ended, the channel left', async () => {
  const { page } = await openRadio();
  await page.click('#radio-channels button:has-text("Clan Sói")');
  await until(page, () => !document.getElementById('radio-on-air').hidden);
  // The nodes made for each of three voices, with where each one's output goes.
  const bands = () => page.evaluate(() => window.__bands.map((b) => b.map((n) => n.outputs.map((o) => o.kind).join())));
  await page.evaluate(() => {
    window.__tracks = [];
    window.__bands = [];
    for (let i = 0; i < 3; i++) {
      const before = window.__fx.nodes.length;
      const track = window.__fx.track('audio');
      window.__fx.rooms[0].emit('trackSubscribed', track);
      window.__tracks.push(track);
      window.__bands.push(window.__fx.nodes.slice(before).filter((n) => n.kind !== 'oscillator'));
    }
  });
  const live = ['biquad', 'biquad', 'gain', 'output'];
  const gone = ['', '', '', ''];
  assert.deepEqual(await bands(), [live, live, live]);
  await page.evaluate(() => window.__fx.rooms[0].emit('trackUnsubscribed', window.__tracks[0]));
  assert.deepEqual(await bands(), [gone, live, live]);
  await page.evaluate(() => window.__tracks[1].mediaStreamTrack.dispatchEvent(new Event('ended')));
  assert.deepEqual(await bands(), [gone, gone, live]);
  // The volume reaches the voice still heard.
  await page.$eval('#radio-volume', (s) => {
    s.value = '40';
    s.dispatchEvent(new Event('input'));
  });
  assert.deepEqual(await page.evaluate(() => window.__bands.map((b) => b.at(-1).gain.value)), [1, 1, 0.4]);
  await page.click('#radio-leave');
  await until(page, () => document.getElementById('radio-on-air').hidden);
  assert.deepEqual(await bands(), [gone, gone, gone]);
  // A voice that arrives from the room left is not played.
  const made = await page.evaluate(() => window.__fx.nodes.length);
  await page.evaluate(() => window.__fx.rooms[0].emit('trackSubscribed', window.__fx.track('audio')));
  assert.deepEqual(await page.evaluate((n) => window.__fx.nodes.slice(n).map((x) => x.kind).filter((k) => k !== 'oscillator' && k !== 'gain'), made), []);
});

test('a refused join shows the text; the feature switched off leaves without a click', async () => {
  const { page, backend, world } = await openRadio();
  world.joinError = 'Bộ đàm trên launcher đang tạm tắt.';
  const infos = backend.callsTo('radio_info').length;
  await page.click('#radio-channels button:has-text("Chợ")');
  await until(page, () => document.getElementById('radio-error').textContent === 'Bộ đàm trên launcher đang tạm tắt.');
  for (let i = 0; i < 1000 && backend.callsTo('radio_info').length <= infos; i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(backend.callsTo('radio_info').length > infos, 'the information is read again after the attempt');
  assert.equal(await page.evaluate(() => window.__fx.rooms.length), 0);

  world.joinError = null;
  await page.click('#radio-channels button:has-text("Chợ")');
  await until(page, () => !document.getElementById('radio-on-air').hidden);
  assert.equal(await page.textContent('#radio-error'), '', 'a new join empties the error line');
  await backend.emit('state', signedIn('scum', { games: [SCUM], features: features(true, { radio: false }) }));
  await until(page, () => window.__fx.rooms[0].disconnected === 1);
  assert.deepEqual(await beeps(page), [1200]);
});

test('a connection that fails shows the message and stays off the air', async () => {
  const { page } = await openRadio();
  await page.evaluate(() => (window.__fx.fail.connect = 'could not establish signal connection'));
  await page.click('#radio-channels button:has-text("Chợ")');
  await until(page, () => document.getElementById('radio-error').textContent === 'could not establish signal connection');
  assert.equal(await page.isHidden('#radio-on-air'), true);
});

test('a microphone refused at start asks for it; a missing one is said missing', async () => {
  const cases = [
    ['Permission denied', 'Hãy cho phép dùng micro để dùng bộ đàm.'],
    [{ name: 'NotFoundError', message: 'Requested device not found' }, 'Không tìm thấy micro. Hãy cắm micro để dùng bộ đàm.'],
    // WebKit without a microphone.
    [{ name: 'OverconstrainedError', message: 'Invalid constraint' }, 'Không tìm thấy micro. Hãy cắm micro để dùng bộ đàm.'],
  ];
  for (const [failure, want] of cases) {
    const opened = await h.open('/index.html', {
      init: installAudioFakes,
      initArg: { getUserMedia: failure },
      setup: (b) => standardBackend(b, { state: signedIn('scum', { games: [SCUM] }) }),
    });
    await until(opened.page, () => document.getElementById('radio-error').textContent !== '');
    assert.equal(await opened.page.textContent('#radio-error'), want, JSON.stringify(failure));
    await h.closePage(opened.page);
  }
});

test('the push-to-talk key: chosen, sent, a refusal in the error line', async () => {
  let stored = 'CapsLock';
  const { page, backend } = await openRadio({
    setup: (b) => {
      b.on('get_ptt_key', () => stored);
      b.on('set_ptt_key', ({ key }) => {
        if (key === 'KeyM') throw new (class extends Error {})('Phím bấm để nói, bản đồ và điện thoại phải khác nhau.');
        stored = key;
        return null;
      });
    },
  });
  await until(page, () => document.getElementById('radio-ptt').textContent === 'CapsLock');
  await page.click('#radio-ptt');
  assert.equal(await page.textContent('#radio-ptt'), 'Bấm một phím…');
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyT');
  await page.keyboard.up('Control');
  await until(page, () => document.getElementById('radio-ptt').textContent === 'Control+KeyT');
  await page.click('#radio-ptt');
  await page.keyboard.press('KeyM');
  await until(page, () => document.getElementById('radio-error').textContent === 'Phím bấm để nói, bản đồ và điện thoại phải khác nhau.');
  await until(page, () => document.getElementById('radio-ptt').textContent === 'Control+KeyT');
  assert.deepEqual(backend.callsTo('set_ptt_key').map((c) => c.args.key), ['Control+KeyT', 'KeyM']);
});

test('phone card: the number, the handset, the phone key', async () => {
  let stored = 'Alt+P';
  const { page, backend, world } = await openRadio({
    setup: (b) => {
      b.on('get_phone_key', () => stored);
      b.on('set_phone_key', ({ key }) => {
        if (key === 'F1') throw new (class extends Error {})('Không dùng được "F1" cho điện thoại: taken');
        stored = key;
        return null;
      });
    },
  });
  await until(page, () => document.getElementById('phone-number').textContent === '555-0142');
  assert.equal(await page.textContent('#phone-name'), '· Trần Văn A');
  world.phone = { number: null, name: 'X' };
  await backend.emit('login-complete', null);
  await until(page, () => document.getElementById('phone-number').textContent === 'chưa có (cần căn cước)');
  assert.equal(await page.textContent('#phone-name'), '');
  world.phone = new Error('not logged in');
  await backend.emit('login-complete', null);
  await until(page, () => document.getElementById('phone-number').textContent === '—');
  assert.deepEqual(backend.callsTo('phone_api')[0].args, { method: 'GET', path: '/launcher/phone', body: null });

  await page.click('#phone-open');
  for (let i = 0; i < 1000 && !backend.callsTo('emit_to').length; i++) await new Promise((r) => setTimeout(r, 20));
  const sent = backend.callsTo('emit_to')[0].args;
  assert.deepEqual([sent.target, sent.event, sent.payload], ['phone', 'phone-open', null]);

  const cases = [
    { hold: ['Alt'], key: 'KeyP', sent: 'Alt+KeyP' },
    { hold: ['Meta'], key: 'KeyP', sent: 'KeyP' },
  ];
  for (const c of cases) {
    await page.click('#phone-key');
    assert.equal(await page.textContent('#phone-key'), 'Bấm tổ hợp phím…');
    for (const k of c.hold) await page.keyboard.down(k);
    await page.keyboard.press(c.key);
    for (const k of c.hold) await page.keyboard.up(k);
    await until(page, (t) => document.getElementById('phone-key').textContent === t, c.sent);
  }
  await page.click('#phone-key');
  await page.keyboard.press('F1');
  await until(page, () => document.getElementById('phone-error').textContent === 'Không dùng được "F1" cho điện thoại: taken');
  await until(page, () => document.getElementById('phone-key').textContent === 'KeyP');
});

test('screenshot: the radio page on a channel', async () => {
  const { page } = await openRadio();
  await page.click('#radio-channels button:has-text("Clan Sói")');
  await until(page, () => !document.getElementById('radio-on-air').hidden);
  await page.evaluate(() => window.__fx.rooms[0].emit('activeSpeakersChanged', [{ identity: 'u2', name: 'Bình' }]));
  await until(page, () => document.getElementById('phone-number').textContent === '555-0142');
  const file = await h.screenshot(page, 'radio-page');
  assert.ok(file.endsWith('radio-page.png'));
});

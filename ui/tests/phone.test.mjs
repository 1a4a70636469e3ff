// The phone overlay with a fake LiveKit client and a fake Web Audio, on the
// virtual clock: polling and its failures, the first walk of the unread
// messages, blocking, the opening checks, calls with their audio room,
// sending a message as Morse, the keypad and the text-only handset.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { CommandError } from './fake-backend.mjs';
import { settle, eventually, deferred } from './fixtures.mjs';
import { installAudioFakes } from './audio-fakes.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// 17:00 in Asia/Ho_Chi_Minh, the harness's time zone.
const T0 = new Date('2026-12-14T10:00:00Z');
const iso = (ms) => new Date(T0.getTime() + ms).toISOString();
const B = { name: 'Lê Văn B', number: '5550199' };
const C = { name: 'Phạm C', number: '5550777' };
const D = { name: 'Đỗ D', number: '5550333' };
const STATE = { loggedIn: true, gameRunning: true, features: { phone: true, phoneCalls: true } };

function phoneView(overrides = {}) {
  return { enabled: true, number: '5550142', name: 'Trần Văn A', calls: true, call: null, recent: [], messages: [], unread: 0, blocked: [], ...overrides };
}

// Opens the handset on a fake service that keeps `world.view` as its phone
// view: reads, blocks, calls and answers change it as the service would.
async function openPhone({ view = phoneView(), state = STATE, item = { carried: true, detail: 'có điện thoại còn 80% pin' }, viewError = null, storage = {}, setup } = {}) {
  const world = { view, item, viewError, state, api: [], shows: [], fail: {}, hold: {} };
  const opened = await h.open('/phone.html', {
    label: 'phone',
    clock: T0,
    init: installAudioFakes,
    storage,
    viewport: { width: 300, height: 580 },
    setup: (b) => {
      b.on('get_state', () => structuredClone(world.state));
      b.answer('get_phone_key', 'Alt+P');
      b.on('phone_show', (args) => {
        world.shows.push(args);
        return null;
      });
      b.on('phone_api', async ({ method, path, body }) => {
        world.api.push({ method, path, body });
        const route = `${method} ${path}`;
        if (world.hold[route]) await world.hold[route];
        if (world.fail[route]) throw new CommandError(world.fail[route]);
        const v = world.view;
        switch (route) {
          case 'GET /launcher/phone':
            if (world.viewError) throw new CommandError(world.viewError);
            return structuredClone(v);
          case 'GET /launcher/phone/item':
            if (world.item instanceof Error) throw new CommandError(world.item.message);
            return structuredClone(world.item);
          case 'POST /launcher/phone/read':
            for (const m of v.messages) if (body.ids.includes(m.id) && !m.read) {
              m.read = true;
              v.unread--;
            }
            return {};
          case 'POST /launcher/phone/block':
            v.blocked = v.blocked.filter((x) => x.number !== body.number);
            if (body.blocked) v.blocked.push({ number: body.number });
            return {};
          case 'POST /launcher/phone/call':
            v.call = { id: 'k2', direction: 'out', status: 'ringing', other: B, at: iso(0) };
            return {};
          case 'POST /launcher/phone/answer':
            v.call = { ...v.call, status: 'active', answeredAt: iso(0) };
            return { url: 'wss://phone.example.invalid', token: 'tok-' + body.callId };
          case 'POST /launcher/phone/join':
            return { url: 'wss://phone.example.invalid', token: 'tok-' + body.callId };
          case 'POST /launcher/phone/message':
            return { to: { name: B.name } };
          default:
            return {};
        }
      });
      setup?.(b);
    },
  });
  const { page } = opened;
  // Start-up: the key, the state and the first poll.
  await eventually(() => world.api.some((c) => c.path === '/launcher/phone') || world.state.features.phone === false, 'the first poll');
  await settle(page);
  return { ...opened, world };
}

const polls = (world) => world.api.filter((c) => c.method === 'GET' && c.path === '/launcher/phone').length;
const sent = (world, path) => world.api.filter((c) => c.method === 'POST' && c.path === path).map((c) => c.body);
const screen = (page) => page.evaluate(() => ['lcd-title', 'lcd-main', 'lcd-sub'].map((id) => document.getElementById(id).textContent));
const shown = (page, id) => page.$eval('#' + id, (e) => !e.hidden && e.getClientRects().length > 0);

// Moves the virtual clock in steps, letting the page answer in between.
async function tick(page, ms, step = 500) {
  for (let done = 0; done < ms; done += step) {
    await page.clock.runFor(Math.min(step, ms - done));
    await settle(page);
  }
}
async function tickUntil(page, fn, limitMs, step = 500) {
  for (let done = 0; done < limitMs; done += step) {
    if (await fn()) return;
    await page.clock.runFor(step);
    await settle(page);
  }
  assert.ok(await fn(), `not reached within ${limitMs} ms of the page's clock`);
}

test('four failed polls keep the call on screen, the fifth drops the view', async () => {
  const call = { id: 'k1', direction: 'in', status: 'active', other: B, at: iso(-90000), answeredAt: iso(-30000) };
  const { page, world } = await openPhone({ view: phoneView({ call }) });
  assert.deepEqual(await screen(page), ['ĐANG KẾT NỐI…', 'Lê Văn B', '5550199 · 00:31']);
  world.viewError = 'network error: operation timed out';
  for (let failed = 1; failed <= 4; failed++) {
    await tick(page, 1000, 1000);
    assert.equal(polls(world), 1 + failed, 'a poll every second during a call');
    assert.deepEqual((await screen(page)).slice(0, 2), ['ĐANG KẾT NỐI…', 'Lê Văn B'], `after ${failed} failures`);
    assert.equal(await page.$eval('#device', (e) => e.className), 'active');
    assert.equal(await page.$eval('#lcd-signal', (e) => e.textContent), '▂▄▆_');
  }
  await tick(page, 1000, 1000);
  assert.equal(polls(world), 6);
  // The call has left the view: its ending shows for 4 s, then the text of no view.
  assert.deepEqual(await screen(page), ['CUỘC GỌI KẾT THÚC', 'Lê Văn B', '5550199']);
  assert.equal(await page.$eval('#device', (e) => e.className), 'idle');
  assert.equal(await page.$eval('#lcd-signal', (e) => e.textContent), '____');
  await tick(page, 4000, 1000);
  assert.deepEqual(await screen(page), ['ĐIỆN THOẠI', 'Chưa kết nối', 'Đăng nhập launcher để dùng']);
  // Without a view the next poll comes 10 s after the last.
  await tick(page, 5000, 1000);
  assert.equal(polls(world), 6);
  await tick(page, 1000, 1000);
  assert.equal(polls(world), 7);
});

test('an error naming the login drops the view at once; others keep it', async () => {
  const cases = [
    { error: 'not logged in', drops: true },
    { error: 'HTTP 401 Unauthorized', drops: true },
    { error: 'Not Logged In (session ended)', drops: true },
    { error: 'rate limited: HTTP 429', drops: false },
  ];
  for (const c of cases) {
    const { page, world } = await openPhone();
    assert.deepEqual(await screen(page), ['SỐ CỦA BẠN', '5550142', 'Trần Văn A']);
    world.viewError = c.error;
    await tick(page, 2500, 2500);
    assert.equal(polls(world), 2, c.error);
    assert.deepEqual(await screen(page), c.drops ? ['ĐIỆN THOẠI', 'Chưa kết nối', 'Đăng nhập launcher để dùng'] : ['SỐ CỦA BẠN', '5550142', 'Trần Văn A'], c.error);
    await h.closePage(page);
  }
});

test('the first walk plays only the three newest unread messages, oldest first; after a failed first poll all of them', async () => {
  const unread = () =>
    phoneView({
      // Newest first, as the service lists them.
      messages: [5, 4, 3, 2, 1].map((n) => ({ id: 'm' + n, direction: 'in', read: false, other: B, text: 'Tin ' + n, at: iso(-n * 60000) })),
      unread: 5,
    });
  // A failed first poll is the first walk: the view that comes later plays
  // every unread message.
  for (const firstFails of [false, true]) {
    const played = firstFails ? ['m1', 'm2', 'm3', 'm4', 'm5'] : ['m3', 'm4', 'm5'];
    const { page, backend, world } = await openPhone({ view: unread(), viewError: firstFails ? 'network error: connection refused' : null });
    // Hidden, and no check says a phone is carried: nothing plays.
    assert.deepEqual(sent(world, '/launcher/phone/read'), []);
    assert.deepEqual(world.shows, []);
    if (!firstFails) assert.equal(await page.$eval('#unread', (e) => (e.hidden ? null : e.textContent)), '5');
    await backend.emit('phone-open');
    await eventually(() => world.api.some((c) => c.path === '/launcher/phone/item'), 'the phone check');
    await settle(page);
    world.viewError = null;
    await tickUntil(page, () => sent(world, '/launcher/phone/read').length === played.length, 90000);
    assert.deepEqual(sent(world, '/launcher/phone/read'), played.map((id) => ({ ids: [id] })), `first poll fails: ${firstFails}`);
    assert.deepEqual(await screen(page), ['TIN TỪ 5550199', 'Lê Văn B', 'Tin 5']);
    // Without the failed first poll the older two stay unread and are not
    // played later.
    await tick(page, 20000, 1000);
    assert.equal(sent(world, '/launcher/phone/read').length, played.length);
    await page.click('#msg-toggle');
    const inbox = await page.$$eval('#inbox li', (items) => items.map((li) => [li.querySelector('.who').textContent, li.className]));
    assert.deepEqual(inbox.map(([, cls]) => cls), firstFails ? ['', '', '', '', ''] : ['', '', '', 'new', 'new']);
    assert.equal(inbox[0][0], '↙ Lê Văn B · 16:55');
    assert.equal(await page.$eval('#unread', (e) => (e.hidden ? null : e.textContent)), firstFails ? null : '2');
    await h.closePage(page);
  }
});

test('blocking takes two presses within 3 s; unblocking one', async () => {
  const message = (id, other) => ({ id, direction: 'in', read: true, other, text: 'Chào', at: iso(-60000) });
  const { page, world } = await openPhone({
    view: phoneView({ messages: [message('a', B), message('b', C), message('c', D)], blocked: [{ number: C.number }] }),
  });
  await page.click('#msg-toggle');
  const button = (n) => `#inbox li:nth-child(${n}) .block`;
  const press = async (n) => {
    await page.hover(`#inbox li:nth-child(${n})`);
    await page.click(button(n));
    await settle(page);
  };
  const look = (n) => page.$eval(button(n), (b) => [b.textContent, b.className, b.title]);
  const blocks = () => sent(world, '/launcher/phone/block');
  const TIP = 'Chặn số này (bấm 2 lần): họ không nhắn tin, gọi cho bạn được nữa';

  assert.deepEqual(await look(1), ['⛔', 'block', TIP]);
  assert.deepEqual(await look(2), ['📵 Bỏ chặn', 'block on', 'Bỏ chặn số này']);
  await press(1);
  assert.deepEqual(await look(1), ['Chặn?', 'block ask', '']);
  assert.deepEqual(blocks(), []);
  await tick(page, 2000, 1000);
  await press(1);
  assert.deepEqual(blocks(), [{ number: B.number, blocked: true }]);
  assert.deepEqual(await screen(page), ['ĐÃ CHẶN 📵', 'Lê Văn B', 'Không nhắn, gọi cho bạn được nữa']);
  await tick(page, 1000, 1000);
  assert.deepEqual(await look(1), ['📵 Bỏ chặn', 'block on', 'Bỏ chặn số này']);

  // A first press left for 3 s disarms; the next press asks again.
  await press(3);
  await tick(page, 3100, 3100);
  assert.deepEqual(await look(3), ['⛔', 'block', TIP]);
  await press(3);
  assert.deepEqual(await look(3), ['Chặn?', 'block ask', '']);
  assert.equal(blocks().length, 1);

  // Unblocking takes one press, also while another number waits for its second.
  await tick(page, 3100, 3100);
  await press(3);
  await press(2);
  assert.deepEqual(blocks().slice(1), [{ number: C.number, blocked: false }]);
  assert.deepEqual(await screen(page), ['ĐÃ BỎ CHẶN', 'Phạm C', '5550777']);
});

// The block button shows on hover only, yet the keyboard reaches it: Tab
// stops on it, it shows while it holds the focus, and Space asks as a press does
// (Enter stays the phone's call key).
test('the keyboard reaches a block button, which shows while focused', async () => {
  const message = { id: 'a', direction: 'in', read: true, other: B, text: 'Chào', at: iso(-60000) };
  const { page } = await openPhone({ view: phoneView({ messages: [message] }) });
  await page.click('#msg-toggle');
  await page.mouse.move(0, 0);
  await settle(page);
  const button = '#inbox li:nth-child(1) .block';
  const shown = () => page.$eval(button, (b) => Number(getComputedStyle(b).opacity) > 0.5);
  assert.equal(await shown(), false, 'hidden without hover or focus');
  let reached = false;
  for (let i = 0; i < 40 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await page.$eval(button, (b) => b === document.activeElement);
  }
  assert.ok(reached, 'Tab stops on the block button');
  assert.equal(await shown(), true, 'shown while it holds the focus');
  await page.keyboard.press(' ');
  await settle(page);
  assert.equal(await page.$eval(button, (b) => b.textContent), 'Chặn?');
});

test('opening checks: the game must run and a charged phone be carried', async () => {
  // The game is not running: refused without an item check, hidden 4 s later.
  let { page, backend, world } = await openPhone({ state: { ...STATE, gameRunning: false } });
  await backend.emit('phone-open');
  await eventually(() => world.shows.length === 1, 'the handset shown');
  await settle(page);
  assert.deepEqual(world.shows, [{ visible: true, focus: true }]);
  assert.deepEqual(await screen(page), ['CHƯA VÀO GAME', 'Mở SCUM trước', 'Điện thoại chỉ dùng được khi đang chơi']);
  assert.equal(world.api.filter((c) => c.path === '/launcher/phone/item').length, 0);
  assert.equal(await shown(page, 'keypad'), false);
  assert.equal(await shown(page, 'call'), false);
  await tick(page, 3900, 1300);
  assert.equal(world.shows.length, 1);
  await tick(page, 200, 200);
  assert.deepEqual(world.shows.at(-1), { visible: false, focus: false });
  await h.closePage(page);

  // A failed item check refuses with its text and is made again after 10 s.
  ({ page, backend, world } = await openPhone({ item: new Error('Nhân vật không mang Mobile Phone') }));
  const checks = () => world.api.filter((c) => c.path === '/launcher/phone/item').length;
  await backend.emit('phone-open');
  await eventually(() => checks() === 1, 'the phone check');
  await settle(page);
  assert.deepEqual(await screen(page), ['KHÔNG CÓ MÁY', 'Không dùng được', 'Nhân vật không mang Mobile Phone']);
  const dialNow = async () => {
    await page.$eval('#dial', (e) => {
      e.value = '5550199';
    });
    await page.keyboard.press('Enter');
    await settle(page);
  };
  await tick(page, 5000, 1000);
  await dialNow();
  assert.equal(checks(), 1, 'a failed check counts for 10 s');
  assert.deepEqual(sent(world, '/launcher/phone/call'), []);
  world.item = { carried: true, detail: 'có điện thoại còn 50% pin' };
  await tick(page, 5500, 1000);
  await dialNow();
  assert.equal(checks(), 2);
  assert.deepEqual(sent(world, '/launcher/phone/call'), [{ number: '5550199' }]);
});

test('an incoming call rings, the hotkey answers it, the room plays through the phone band', async () => {
  const call = { id: 'k1', direction: 'in', status: 'ringing', other: B, at: iso(0) };
  const { page, backend, world } = await openPhone({ view: phoneView({ call }), storage: { radioVolume: '80', radioMic: 'mic-1' } });
  assert.deepEqual(world.shows, [{ visible: true, focus: false }]);
  assert.deepEqual(await screen(page), ['CUỘC GỌI ĐẾN', 'Lê Văn B', '5550199']);
  assert.equal(await page.$eval('#call', (b) => b.title), 'Nghe máy (Enter)');
  assert.equal(await page.$eval('#end', (b) => b.title), 'Từ chối');
  const tones = () => page.evaluate(() => window.__fx.oscillators.map((o) => [o.freq, Math.round(o.gain * 1000) / 1000]));
  // Two bursts of 440 + 480 Hz, the second 600 ms later, every 3 s.
  assert.deepEqual(await tones(), [[440, 0.064], [480, 0.064]]);
  await tick(page, 600, 600);
  assert.equal((await tones()).length, 4);
  await tick(page, 2400, 1200);
  assert.equal((await tones()).length, 6);

  await backend.emit('phone-hotkey');
  await eventually(() => sent(world, '/launcher/phone/answer').length === 1, 'the answer');
  await settle(page);
  assert.deepEqual(sent(world, '/launcher/phone/answer'), [{ callId: 'k1' }]);
  const rooms = () => page.evaluate(() => window.__fx.rooms.map((r) => ({ options: r.options, url: r.url, token: r.token, connect: r.connectOptions, mic: r.mic, disconnected: r.disconnected })));
  assert.deepEqual(await rooms(), [
    {
      options: { adaptiveStream: false, audioCaptureDefaults: { deviceId: 'mic-1', echoCancellation: true, noiseSuppression: true, autoGainControl: true } },
      url: 'wss://phone.example.invalid',
      token: 'tok-k1',
      connect: { autoSubscribe: true },
      mic: [true],
      disconnected: 0,
    },
  ]);
  await tick(page, 1000, 1000);
  // Answered at T0; the clock stands 5 s later.
  assert.deepEqual(await screen(page), ['ĐANG NÓI CHUYỆN', 'Lê Văn B', '5550199 · 00:05']);
  assert.equal(await page.$eval('#lcd-signal', (e) => e.textContent), '▂▄▆█');
  const ringing = (await tones()).length;
  await tick(page, 6000, 1000);
  assert.equal((await tones()).length, ringing, 'the ring stops when answered');

  // The other party's audio: high-pass 350 Hz, low-pass 3.2 kHz, gain 1.1 x volume.
  const chain = await page.evaluate(() => {
    const before = window.__fx.nodes.length;
    window.__fx.rooms[0].emit('trackSubscribed', window.__fx.track('audio'));
    return window.__fx.nodes.slice(before).map((n) => [n.kind, n.type ?? null, n.frequency?.value ?? n.gain?.value ?? null, n.outputs.map((o) => o.kind)]);
  });
  assert.deepEqual(chain.map(([kind, type, value, outs]) => [kind, type, kind === 'gain' ? Math.round(value * 1000) / 1000 : value, outs]), [
    ['source', null, null, ['biquad']],
    ['biquad', 'highpass', 350, ['biquad']],
    ['biquad', 'lowpass', 3200, ['gain']],
    ['gain', null, 0.88, ['output']],
  ]);
  // A voice no longer heard leaves the graph at once, unsubscribed or its
  // track ended; the call's other voices stay.
  const bands = await page.evaluate(() => {
    window.__bands = [];
    window.__tracks = [];
    for (let i = 0; i < 3; i++) {
      const before = window.__fx.nodes.length;
      const track = window.__fx.track('audio');
      window.__fx.rooms[0].emit('trackSubscribed', track);
      window.__tracks.push(track);
      window.__bands.push(window.__fx.nodes.slice(before));
    }
    const outs = () => window.__bands.map((b) => b.map((n) => n.outputs.length).join(''));
    const seen = [outs()];
    window.__fx.rooms[0].emit('trackUnsubscribed', window.__tracks[0]);
    seen.push(outs());
    window.__tracks[1].mediaStreamTrack.dispatchEvent(new Event('ended'));
    seen.push(outs());
    return seen;
  });
  assert.deepEqual(bands, [['1111', '1111', '1111'], ['0000', '1111', '1111'], ['0000', '0000', '1111']]);

  // Muting switches the room's microphone off.
  await page.click('#mute');
  assert.deepEqual(await page.$eval('#mute', (b) => [b.textContent, b.className]), ['🔇 Bật mic', 'soft on']);
  assert.deepEqual((await rooms())[0].mic, [true, false]);

  // The call leaves the view at its time limit: its ending, the room left.
  world.view.call = null;
  world.view.recent = [{ id: 'k1', direction: 'in', status: 'ended', endReason: 'time_limit', other: B, at: iso(0) }];
  await tick(page, 1000, 1000);
  assert.deepEqual(await screen(page), ['HẾT THỜI LƯỢNG CUỘC GỌI', 'Lê Văn B', '5550199']);
  assert.equal((await rooms())[0].disconnected, 1);
  assert.equal(await page.$eval('#lcd-signal', (e) => e.textContent), '▂▄▆_');
  assert.deepEqual(await page.evaluate(() => window.__bands.map((b) => b.map((n) => n.outputs.length).join(''))), ['0000', '0000', '0000'], 'the room left, no voice is left in the graph');
});

test('an outgoing call joins its room from the poll once it is active, once only', async () => {
  const { page, world } = await openPhone();
  for (const k of ['5', '5', '5', '0', '1', '9', '9']) await page.click(`#keypad [data-k="${k}"]`);
  await page.click('#call');
  await eventually(() => sent(world, '/launcher/phone/call').length === 1, 'the call');
  await settle(page);
  assert.deepEqual(sent(world, '/launcher/phone/call'), [{ number: '5550199' }]);
  assert.equal(await page.$eval('#dial', (e) => e.value), '');
  assert.deepEqual(await screen(page), ['ĐANG GỌI…', 'Lê Văn B', '5550199']);
  const ringback = () => page.evaluate(() => window.__fx.oscillators.filter((o) => o.freq === 425).length);
  assert.equal(await ringback(), 1);
  await tick(page, 4000, 1000);
  assert.equal(await ringback(), 2);
  assert.equal(await page.evaluate(() => window.__fx.rooms.length), 0, 'no room while it rings');

  // Answered at the other end; the join answer is slow, polls go on meanwhile.
  const slow = deferred();
  world.hold['POST /launcher/phone/join'] = slow.promise;
  world.view.call = { ...world.view.call, status: 'active', answeredAt: iso(5000) };
  await tick(page, 3000, 1000);
  assert.deepEqual(sent(world, '/launcher/phone/join'), [{ callId: 'k2' }]);
  assert.deepEqual(await screen(page), ['ĐANG KẾT NỐI…', 'Lê Văn B', '5550199 · 00:03']);
  slow.resolve();
  await settle(page);
  await tick(page, 2000, 1000);
  assert.deepEqual(sent(world, '/launcher/phone/join'), [{ callId: 'k2' }]);
  assert.equal(await page.evaluate(() => window.__fx.rooms.length), 1);
  assert.equal((await screen(page))[0], 'ĐANG NÓI CHUYỆN');

  // The server ends the room: the page polls at once and joins again while the call lasts.
  const before = polls(world);
  await page.evaluate(() => window.__fx.rooms[0].emit('disconnected', 4));
  await settle(page);
  assert.equal(polls(world), before + 1);
  assert.equal(sent(world, '/launcher/phone/join').length, 2);

  // A failed audio connection says so; the call goes on.
  await page.evaluate(() => {
    window.__fx.fail.connect = 'could not establish signal connection';
    window.__fx.rooms.at(-1).emit('disconnected', 4);
  });
  await settle(page);
  assert.equal(await page.$eval('#lcd-error', (e) => e.textContent), 'Không kết nối được âm thanh: could not establish signal connection');
  assert.equal((await screen(page))[0], 'ĐANG KẾT NỐI…');

  // Hanging up: the room left, the call ended on the service.
  await page.keyboard.press('Escape');
  await eventually(() => sent(world, '/launcher/phone/hangup').length === 1, 'the hang-up');
  assert.deepEqual(sent(world, '/launcher/phone/hangup'), [{ callId: 'k2' }]);
});

test('a message is sent with Enter and keyed out as Morse', async () => {
  const { page, world } = await openPhone();
  await page.click('#msg-toggle');
  assert.deepEqual(await screen(page), ['SOẠN TIN · MORSE', '✉', 'Số máy và nội dung bên dưới']);
  assert.equal(await page.$eval('#lcd-morse', (e) => e.textContent), '· — · —');
  await page.fill('#msg', '   ');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#lcd-error', (e) => e.textContent), 'Nhập số máy người nhận.');
  await page.fill('#dial', '5550199');
  await page.focus('#msg');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await page.$eval('#lcd-error', (e) => e.textContent), 'Nhập nội dung tin.');
  assert.equal(await page.$eval('#msg', (e) => e.value), '   ', 'Enter adds no line');
  assert.deepEqual(sent(world, '/launcher/phone/message'), []);

  await page.fill('#msg', '  SOS   SOS ');
  assert.equal(await page.$eval('#msg-count', (e) => e.textContent), '12/80');
  assert.equal(await page.$eval('#lcd-morse', (e) => e.textContent), '... --- ... / ... --- ...');
  await page.keyboard.press('Enter');
  await eventually(() => sent(world, '/launcher/phone/message').length === 1, 'the message');
  await settle(page);
  assert.deepEqual(sent(world, '/launcher/phone/message'), [{ number: '5550199', text: 'SOS SOS' }]);
  assert.equal(await page.$eval('#msg', (e) => e.value), '');
  assert.deepEqual(await screen(page), ['ĐANG PHÁT MORSE…', 'Lê Văn B', 'SOS SOS']);
  assert.equal(await page.$eval('#device', (e) => e.className), 'idle tele');
  await tickUntil(page, async () => (await screen(page))[0] === 'ĐÃ GỬI ✓', 20000, 250);
  const keyed = await page.evaluate(() => window.__fx.oscillators.filter((o) => o.freq === 700).length);
  assert.equal(keyed, 18, 'one key-down per dot and dash');
  // Each keyed letter is followed by a space, a word gap by " / ".
  assert.equal(await page.$eval('#lcd-morse', (e) => e.textContent), '... --- ...  / ... --- ... ');
  await tick(page, 3000, 1000);
  assert.equal((await screen(page))[0], 'SOẠN TIN · MORSE');
});

// The Morse of a message, sent or come in, is heard only while the handset
// shows: put away by the hotkey or a sign-out, or its window hidden, no tone
// follows and the rest of the message is written out at once.
const PUT_AWAY = [
  ['the hotkey', (page, backend) => backend.emit('phone-hotkey')],
  ['a sign-out', (page, backend, world) => {
    world.state = { ...STATE, loggedIn: false };
    return backend.emit('state', world.state);
  }],
  ['its window being hidden', (page) => page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  })],
];
const TEXT = 'Gặp ở cầu phía bắc lúc chín giờ tối nay nhé';
const MORSE = [
  ['a message sent', 'ĐÃ GỬI ✓', async (page) => {
    await page.click('#msg-toggle');
    await page.fill('#dial', '5550199');
    await page.fill('#msg', TEXT);
    await page.keyboard.press('Enter');
  }],
  ['a message come in', 'TIN TỪ 5550199', async (page, backend, world) => {
    world.view = phoneView({ messages: [{ id: 'm1', direction: 'in', read: false, text: TEXT, other: B, at: iso(0) }], unread: 1 });
    await tick(page, 6000, 1000);
  }],
];
for (const [what, done, start] of MORSE) {
  for (const [how, putAway] of PUT_AWAY) {
    test(`the Morse of ${what} stops sounding when ${how} puts the phone away`, async () => {
      const { page, backend, world } = await openPhone();
      await backend.emit('phone-open');
      await settle(page);
      await start(page, backend, world);
      const keyed = () => page.evaluate(() => window.__fx.oscillators.filter((o) => o.freq === 700).length);
      await tickUntil(page, async () => (await keyed()) >= 3, 20000, 100);
      await putAway(page, backend, world);
      await settle(page);
      const atPutAway = await keyed();
      // Written out to its end once the wait in progress (a key or a gap of
      // at most 240 ms) is over.
      await tick(page, 1000, 250);
      assert.equal((await screen(page))[0], done);
      const end = await page.evaluate((t) => window.Morse.encode(t).replace(/\s+/g, ' '), TEXT);
      const shownEnd = (await page.$eval('#lcd-morse', (e) => e.textContent)).replace(/\s+/g, ' ').trim();
      assert.ok(shownEnd.length > 10 && end.endsWith(shownEnd), `${shownEnd} ends ${end}`);
      await tick(page, 60000, 1000);
      assert.equal(await keyed(), atPutAway, 'no tone after the phone was put away');
      await h.closePage(page);
    });
  }
}

// The phone put away, its window hidden, when a message comes in: the page
// shows the phone for it, and its Morse is heard from the start, before the
// window has said it is visible again.
test('a message come in while the window is hidden shows the phone and is heard', async () => {
  const { page, backend, world } = await openPhone();
  await backend.emit('phone-open');
  await settle(page);
  await backend.emit('phone-hotkey');
  await settle(page);
  assert.deepEqual(world.shows.at(-1), { visible: false, focus: false });
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  world.view = phoneView({ messages: [{ id: 'm1', direction: 'in', read: false, text: 'SOS', other: B, at: iso(0) }], unread: 1 });
  await tickUntil(page, async () => (await screen(page))[0] === 'TIN TỪ 5550199', 30000, 250);
  assert.deepEqual(world.shows.at(-1), { visible: true, focus: false });
  assert.equal(await page.evaluate(() => window.__fx.oscillators.filter((o) => o.freq === 700).length), 9, 'one key-down per dot and dash');
  await h.closePage(page);
});

test('keypad and number field; the text-only handset', async () => {
  let { page, world } = await openPhone();
  for (const k of '1234567890') await page.click(`#keypad [data-k="${k}"]`);
  assert.equal(await page.$eval('#dial', (e) => e.value), '123456789');
  await page.click('#keypad [data-k="del"]');
  assert.equal(await page.$eval('#dial', (e) => e.value), '12345678');
  await page.click('#keypad [data-k="clear"]');
  assert.equal(await page.$eval('#dial', (e) => e.value), '');
  assert.equal(await page.evaluate(() => window.__fx.oscillators.filter((o) => o.freq === 1200).length), 12);
  await page.focus('#dial');
  await page.keyboard.type('ab12 3c');
  assert.equal(await page.$eval('#dial', (e) => e.value), '12 3');
  await page.$eval('#dial', (e) => {
    e.value = '';
  });
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#lcd-error', (e) => e.textContent), 'Nhập số máy cần gọi.');
  await h.closePage(page);

  // No calls from the server: the inbox is the screen, Escape hides.
  ({ page, world } = await openPhone({ view: phoneView({ calls: false, messages: [{ id: 'x', direction: 'out', read: true, other: B, text: 'Ok', at: iso(0) }] }) }));
  assert.deepEqual(await screen(page), ['TIN NHẮN · SỐ CỦA BẠN', '5550142', 'Số máy và nội dung bên dưới']);
  assert.equal(await shown(page, 'inbox'), true);
  assert.equal(await shown(page, 'msg'), true);
  assert.equal(await shown(page, 'msg-toggle'), false);
  assert.equal(await shown(page, 'recent-toggle'), false);
  assert.equal(await page.$eval('#hint', (e) => e.textContent), 'Alt+P: mở · Enter gửi · Esc tắt');
  // Clicking a sent message takes its number.
  await page.click('#inbox li');
  assert.equal(await page.$eval('#dial', (e) => e.value), '5550199');
  await page.keyboard.press('Escape');
  await settle(page);
  assert.deepEqual(world.shows, [{ visible: false, focus: false }]);
});

test('a logout hangs up and hides; the phone switched off stops the polls', async () => {
  const call = { id: 'k1', direction: 'out', status: 'ringing', other: B, at: iso(0) };
  const { page, backend, world } = await openPhone({ view: phoneView({ call }) });
  await backend.emit('state', { ...STATE, loggedIn: false });
  await eventually(() => sent(world, '/launcher/phone/hangup').length === 1, 'the hang-up');
  await settle(page);
  assert.deepEqual(sent(world, '/launcher/phone/hangup'), [{ callId: 'k1' }]);
  assert.deepEqual(world.shows.at(-1), { visible: false, focus: false });
  await backend.emit('state', { ...STATE, features: { phone: false, phoneCalls: true } });
  await settle(page);
  const count = polls(world);
  await tick(page, 30000, 5000);
  assert.equal(polls(world), count, 'no polls while the phone is off');
});

// A poll read before a hang-up took effect, answered after it or while it is
// out, shows the call as still on: it is not drawn, so the call just hung up
// is neither joined again nor shown as connecting.
for (const first of ['poll', 'hang-up']) {
  test(`a poll begun while a hang-up is out draws nothing (the ${first}'s answer first)`, async () => {
    const call = { id: 'k2', direction: 'out', status: 'active', other: B, at: iso(0), answeredAt: iso(0) };
    const { page, backend, world } = await openPhone({ view: phoneView({ call }) });
    await eventually(() => sent(world, '/launcher/phone/join').length === 1, 'the join of the call');
    await settle(page);
    assert.equal((await screen(page))[0], 'ĐANG NÓI CHUYỆN');

    const hangup = backend.hold('phone_api', (a) => a.path === '/launcher/phone/hangup');
    let held = false;
    const poll = backend.hold('phone_api', (a) => a.method === 'GET' && a.path === '/launcher/phone' && !held && (held = true));
    await page.keyboard.press('Escape');
    await eventually(() => hangup.waiting.length === 1, 'the hang-up held');
    await page.clock.runFor(1000);
    await eventually(() => poll.waiting.length === 1, 'a poll held');

    const letHangUpGo = async () => {
      world.view.call = null;
      world.view.recent = [{ ...call, status: 'ended', endReason: 'hangup' }];
      hangup.release();
      await settle(page);
    };
    if (first === 'poll') {
      poll.release();
      await settle(page);
      await letHangUpGo();
    } else {
      await letHangUpGo();
      poll.release();
      await settle(page);
    }
    await tick(page, 3000, 1000);
    assert.equal(sent(world, '/launcher/phone/join').length, 1, 'the call joined again');
    assert.notEqual((await screen(page))[0], 'ĐANG KẾT NỐI…');
    assert.equal(await page.evaluate(() => window.__fx.rooms.length), 1, 'a room made again');
    await h.closePage(page);
  });
}

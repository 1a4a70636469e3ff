// The host bridge (app/shell/bridge.js) as the Windows shell's web view runs
// it: no WebKit message channel, only `window.chrome.webview`, whose
// postMessage hands the host a string and whose `message` events carry the
// value the host posted as JSON. A double of that port in each page and a
// double of the host in the test, which speaks as the Windows shell does
// (an answer {kind: 'answer', id, doc, reply} for each message that starts
// with its number, with the document identity the message carried; events
// {kind: 'event', event, payload}), with the fake back end answering the
// commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startHarness, repoDir } from './harness.mjs';
import { FakeBackend } from './fake-backend.mjs';
import { standardBackend, signedIn, features, ISLE, until, eventually, STARTUP } from './fixtures.mjs';

const bridgeScript = readFileSync(path.join(repoDir, 'app', 'shell', 'bridge.js'), 'utf8');
// The shell fills in the window's label as a JSON string, and tells no page
// that it is drawn in software (WebView2 draws on the GPU).
const bridgeFor = (label) => bridgeScript.replace('__ZORVIK_WINDOW_LABEL__', JSON.stringify(label))
  .replace('__ZORVIK_SOFTWARE_DRAWING__', 'false');

// A small page of the application's origin (answered by the test, never the
// network) with a drag region and a button in it.
const ORIGIN = 'https://app.localhost';
const SMALL_PAGE =
  '<!doctype html><html><head><meta charset=utf-8></head><body>' +
  '<div id=bar data-drag-region style="height:60px;width:400px">bar <button id=btn>x</button></div></body></html>';

// The window operations a page may ask for its own window, as the shell has them.
const PAGE_OPS = ['minimize', 'toggle_maximize', 'close', 'request_user_attention', 'start_dragging',
  'internal_toggle_maximize', 'show', 'hide', 'set_focus'];

// The call number the Windows shell reads from the head of a message's text:
// the text must start with {"id": and up to 15 digits ended by , or }.
function messageId(text) {
  const m = /^\{"id":(\d{1,15})[,}]/.exec(text);
  return m ? Number(m[1]) : undefined;
}

// The identity the bridge gives its document: 32 hexadecimal digits.
const DOCUMENT_ID = /^[0-9a-f]{32}$/;

// The document identity the Windows shell reads from the head of a message's
// text, right after its number (so also from a text it cannot read): a
// string of at most 64 printable ASCII characters without a quotation mark
// or an escape, ended by , or }.
function messageDoc(text) {
  const m = /^\{"id":\d{1,15},"doc":"([\x20\x21\x23-\x5b\x5d-\x7e]{1,64})"[,}]/.exec(text);
  return m ? m[1] : undefined;
}

// Whether the Windows shell's reader takes the text as JSON: it refuses
// nesting deeper than 128 levels and a string (or key) with a lone
// surrogate, which JSON.stringify writes as an escape.
function hostReads(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return false;
  }
  const fits = (v, depth) => {
    if (typeof v === 'string') return v.isWellFormed();
    if (v === null || typeof v !== 'object') return true;
    if (depth > 128) return false;
    return Object.entries(v).every(([k, item]) => k.isWellFormed() && fits(item, depth + 1));
  };
  return fits(value, 1);
}

// A message's fields but its document identity.
function withoutDoc(text) {
  const { doc, ...rest } = JSON.parse(text);
  assert.match(doc, DOCUMENT_ID);
  return rest;
}

const eventMessage = (event, payload) =>
  `{"kind":"event","event":${JSON.stringify(event)},"payload":${JSON.stringify(payload)}}`;

// In the page, before the bridge: the web view's message port.
function installWebViewPort() {
  const port = new EventTarget();
  port.postMessage = (message) => {
    window.__hostReceive(message);
  };
  // What the host posts as JSON arrives as its value.
  Object.defineProperty(window, '__hostPost', {
    value: (json) => port.dispatchEvent(new MessageEvent('message', { data: JSON.parse(json) })),
  });
  if (!window.chrome) window.chrome = {};
  window.chrome.webview = port;
}

class HostDouble {
  constructor(context, backend) {
    this.context = context;
    this.backend = backend;
    this.views = new Map(); // label -> page
    this.received = []; // {label, message}: everything the pages posted, in order
    this.windowOps = []; // {label, op, value}
    this.problems = [];
    this.held = null; // an array while answers are held back
    this.sending = new Set();
  }

  async open(label, url, { html } = {}) {
    const page = await this.context.newPage();
    this.views.set(label, page);
    page.on('pageerror', (e) => this.problems.push(`${label}: ${e.message}`));
    if (html) await page.route(`${ORIGIN}/**`, (route) => route.fulfill({ body: html, contentType: 'text/html' }));
    await page.exposeBinding('__hostReceive', (_source, message) => this.#receive(label, message));
    await page.addInitScript(installWebViewPort);
    await page.addInitScript({ content: bridgeFor(label) });
    await page.goto(url, { waitUntil: 'load', timeout: STARTUP.timeout });
    return page;
  }

  async post(label, json) {
    const page = this.views.get(label);
    if (page && !page.isClosed()) await page.evaluate((text) => window.__hostPost(text), json);
  }

  // An event of the back end to every window.
  async emit(event, payload) {
    for (const label of this.views.keys()) await this.post(label, eventMessage(event, payload));
  }

  // Sends the held answers, last first.
  async releaseReversed() {
    const held = this.held;
    this.held = null;
    for (const send of held.reverse()) await send();
  }

  async idle() {
    while (this.sending.size) await Promise.all([...this.sending]);
  }

  async close() {
    await this.idle();
    for (const page of this.views.values()) await page.close();
  }

  #receive(label, message) {
    this.received.push({ label, message });
    // The host reads text only; a message that is not text is none of the bridge's.
    if (typeof message !== 'string') return;
    const id = messageId(message);
    if (id === undefined) return; // nothing to answer it by
    const parsed = hostReads(message) ? JSON.parse(message) : undefined;
    const head = messageDoc(message);
    const doc = head === undefined ? '' : `,"doc":${JSON.stringify(head)}`;
    const sending = this.#reply(label, parsed).then((reply) => {
      const answer = () => this.post(label, `{"kind":"answer","id":${id}${doc},"reply":${JSON.stringify(reply)}}`);
      if (this.held) this.held.push(answer);
      else return answer();
    });
    this.sending.add(sending);
    sending.finally(() => this.sending.delete(sending)).catch(() => {});
  }

  async #reply(label, message) {
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return { ok: false, error: 'invalid message' };
    if (message.kind === 'invoke') {
      const name = typeof message.name === 'string' ? message.name : '';
      return this.backend.answerCall(name, 'args' in message ? message.args : {}, label);
    }
    if (message.kind === 'event' && message.op === 'emit_to') {
      if (typeof message.target !== 'string' || typeof message.event !== 'string') return { ok: false, error: 'invalid message' };
      if (this.views.has(message.target))
        await this.post(message.target, eventMessage(message.event, message.payload === undefined ? null : message.payload));
      return { ok: true, value: null };
    }
    if (message.kind === 'window' && PAGE_OPS.includes(message.op)) {
      this.windowOps.push({ label, op: message.op, value: message.value });
      return { ok: true, value: null };
    }
    return { ok: false, error: 'not allowed' };
  }
}

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

async function smallHost(labels, setup) {
  const backend = new FakeBackend();
  setup?.(backend);
  const host = new HostDouble(h.context, backend);
  const pages = [];
  for (const label of labels) pages.push(await host.open(label, `${ORIGIN}/bridge.html`, { html: SMALL_PAGE }));
  return { host, backend, pages };
}

// Runs `calls` (a function body over `b`, the bridge, returning an object of
// promises) in the page and settles each: {ok: value} ({ok: {bytes: [...]}}
// for a Uint8Array) or {error: what it rejected with}.
async function settled(page, body) {
  return page.evaluate(async (source) => {
    const b = window.__ZORVIK__;
    const calls = new Function('b', source)(b);
    const out = {};
    for (const [key, promise] of Object.entries(calls)) {
      out[key] = await promise.then(
        (v) => ({ ok: v instanceof Uint8Array ? { bytes: Array.from(v) } : v }),
        (e) => ({ error: typeof e === 'string' ? e : `${e?.name}: ${e?.message}` }),
      );
    }
    return out;
  }, body);
}

test('commands over the web view port settle with their answers, bytes and failures', { timeout: 120000 }, async () => {
  const { host, backend, pages: [page] } = await smallHost(['main'], (b) => {
    b.on('echo', (args) => args);
    b.answer('greeting', 'Chào mừng đến Thalvoren, người chơi “Đức”!');
    b.on('nothing', () => undefined);
    b.fail('server_status', 'lỗi mạng: hết thời gian chờ');
    b.answer('skin_asset', new Uint8Array([0x00, 0xff, 0x7b, 0x22, 0x0a, 0x80]));
  });
  const results = await settled(page, `return {
    echo: b.invoke('echo', {game: 'scum', n: 7, nested: {list: [1, 'hai', null]}}),
    noArgs: b.invoke('echo'),
    greeting: b.invoke('greeting'),
    nothing: b.invoke('nothing'),
    failed: b.invoke('server_status'),
    bytes: b.invoke('skin_asset', {url: 'x'}),
    unknown: b.invoke('Echo'),
  };`);
  assert.deepEqual(results, {
    echo: { ok: { game: 'scum', n: 7, nested: { list: [1, 'hai', null] } } },
    noArgs: { ok: {} },
    greeting: { ok: 'Chào mừng đến Thalvoren, người chơi “Đức”!' },
    nothing: { ok: null },
    failed: { error: 'lỗi mạng: hết thời gian chờ' },
    bytes: { ok: { bytes: [0, 255, 123, 34, 10, 128] } },
    unknown: { error: 'Command Echo not found' },
  });
  // Each message is text the host can number: {"id":n,... with a new number each.
  const texts = host.received.map((r) => r.message);
  assert.equal(texts.length, 7);
  assert.ok(texts.every((t) => typeof t === 'string' && messageId(t) !== undefined), texts.join('\n'));
  assert.deepEqual(texts.map(messageId), [1, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(withoutDoc(texts[0]), { id: 1, kind: 'invoke', name: 'echo', args: { game: 'scum', n: 7, nested: { list: [1, 'hai', null] } } });
  // Every message of the document carries the same identity.
  assert.equal(new Set(texts.map((t) => JSON.parse(t).doc)).size, 1);
  assert.deepEqual(backend.calls.map((c) => [c.name, c.window]), [
    ['echo', 'main'], ['echo', 'main'], ['greeting', 'main'], ['nothing', 'main'], ['server_status', 'main'],
    ['skin_asset', 'main'], ['Echo', 'main'],
  ]);
  assert.deepEqual(host.problems, []);
  await host.close();
});

test('a call whose text the host cannot read settles with the refusal', { timeout: 120000 }, async () => {
  const { host, backend, pages: [page] } = await smallHost(['main'], (b) => b.on('echo', (args) => args));
  const results = await settled(page, `
    let deep = 0;
    for (let i = 0; i < 200; i++) deep = [deep];
    return {
      deep: b.invoke('echo', {deep}),
      surrogate: b.invoke('echo', {text: 'a\\ud800b'}),
      surrogateKey: b.invoke('echo', {['\\udc00']: 1}),
      fine: b.invoke('echo', {n: 1}),
    };`);
  assert.deepEqual(results, {
    deep: { error: 'invalid message' },
    surrogate: { error: 'invalid message' },
    surrogateKey: { error: 'invalid message' },
    fine: { ok: { n: 1 } },
  });
  // The bridge writes each call's number and its document's identity first,
  // where the host reads them whatever follows.
  const texts = host.received.map((r) => r.message);
  assert.equal(texts.length, 4);
  for (const text of texts) assert.match(text, /^\{"id":\d+,"doc":"[0-9a-f]{32}",/);
  assert.match(texts[1], /\\ud800/);
  assert.deepEqual(backend.calls.map((c) => c.name), ['echo']);
  assert.deepEqual(host.problems, []);
  await host.close();
});

test('answers find their call by number in any order; stray and repeated messages change nothing', { timeout: 120000 }, async () => {
  const { host, pages: [page] } = await smallHost(['main'], (b) => b.on('echo', (args) => args));
  host.held = [];
  await page.evaluate(() => {
    window.__results = [];
    for (const n of [1, 2, 3])
      window.__ZORVIK__.invoke('echo', { n }).then((v) => window.__results.push(['answer', n, v]), (e) => window.__results.push(['error', n, e]));
  });
  await eventually(() => host.held.length === 3, 'the three calls at the host');
  // Messages that answer nothing the page waits for.
  await host.post('main', '{"kind":"answer","id":999,"reply":{"ok":true,"value":"stray"}}');
  await host.post('main', '"just text"');
  await host.post('main', '{"kind":"other","id":1}');
  await host.post('main', 'null');
  await host.releaseReversed();
  await until(page, () => window.__results.length === 3);
  assert.deepEqual(await page.evaluate(() => window.__results), [
    ['answer', 3, { n: 3 }],
    ['answer', 2, { n: 2 }],
    ['answer', 1, { n: 1 }],
  ]);
  // A second answer of a settled call is dropped.
  await host.post('main', '{"kind":"answer","id":1,"reply":{"ok":false,"error":"late"}}');
  // A call whose arguments cannot be written as JSON fails in the page and
  // posts nothing.
  const before = host.received.length;
  const bad = await settled(page, `return { bad: b.invoke('echo', {n: 10n}) };`);
  assert.match(bad.bad.error, /BigInt/);
  assert.equal(host.received.length, before);
  assert.deepEqual(await page.evaluate(() => window.__results.length), 3);
  assert.deepEqual(host.problems, []);
  await host.close();
});

test('a page loaded again counts its calls from 1 and takes no answer meant for the document before', { timeout: 120000 }, async () => {
  const { host, pages: [page] } = await smallHost(['main'], (b) => b.on('echo', (args) => args));
  host.held = [];
  await page.evaluate(() => {
    window.__ZORVIK__.invoke('echo', { n: 'old' });
  });
  await eventually(() => host.held.length === 1, 'the first document\'s call at the host');
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => {
    window.__results = [];
    window.__ZORVIK__.invoke('echo', { n: 'new' }).then((v) => window.__results.push(v), (e) => window.__results.push(`error: ${e}`));
  });
  await eventually(() => host.held.length === 2, 'the second document\'s call at the host');
  const [before, after] = host.received.map((r) => JSON.parse(r.message));
  assert.equal(before.id, 1);
  assert.equal(after.id, 1);
  // Settled once the page has run what the message event set off.
  const results = () => page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(window.__results), 0)));
  // The first document's answer (a host that sends it late), and answers
  // without an identity or with a made-up one: none is this document's.
  const [old, mine] = host.held;
  host.held = null;
  await old();
  await host.post('main', '{"kind":"answer","id":1,"reply":{"ok":true,"value":"no identity"}}');
  await host.post('main', `{"kind":"answer","id":1,"doc":"${'0'.repeat(32)}","reply":{"ok":true,"value":"another"}}`);
  await host.post('main', '{"kind":"answer","id":1,"doc":null,"reply":{"ok":true,"value":"null"}}');
  assert.deepEqual(await results(), []);
  await mine();
  assert.deepEqual(await results(), [{ n: 'new' }]);
  // Each document has an identity of its own.
  assert.match(before.doc, DOCUMENT_ID);
  assert.match(after.doc, DOCUMENT_ID);
  assert.notEqual(before.doc, after.doc);
  assert.deepEqual(host.problems, []);
  await host.close();
});

test('events reach their listeners; emitTo reaches only its window', { timeout: 120000 }, async () => {
  const { host, pages } = await smallHost(['main', 'phone', 'map']);
  for (const page of pages)
    await page.evaluate(async () => {
      window.__got = [];
      await window.__ZORVIK__.listen('state', (e) => window.__got.push(['state', e.payload, typeof e.id]));
      await window.__ZORVIK__.listen('phone-open', (e) => window.__got.push([e.event, e.payload]));
      // A listener that throws does not keep the next one from its event.
      await window.__ZORVIK__.listen('gone', () => {
        throw new Error('listener failed');
      });
      const off = await window.__ZORVIK__.listen('gone', (e) => window.__got.push(['gone', e.payload]));
      window.__off = off;
    });
  await host.emit('state', { loggedIn: false, me: null });
  await host.emit('gone', 1);
  for (const page of pages) await page.evaluate(() => window.__off());
  await host.emit('gone', 2);
  const [main, phone, map] = pages;
  assert.deepEqual(await settled(main, `return { sent: b.emitTo('phone', 'phone-open', {from: 'main'}) };`), { sent: { ok: null } });
  assert.deepEqual(await settled(map, `return { sent: b.emitTo('nobody', 'phone-open') };`), { sent: { ok: null } });
  await host.idle();
  const state = ['state', { loggedIn: false, me: null }, 'number'];
  assert.deepEqual(await main.evaluate(() => window.__got), [state, ['gone', 1]]);
  assert.deepEqual(await map.evaluate(() => window.__got), [state, ['gone', 1]]);
  assert.deepEqual(await phone.evaluate(() => window.__got), [state, ['gone', 1], ['phone-open', { from: 'main' }]]);
  // Key order as the host wrote it.
  assert.deepEqual(await main.evaluate(() => Object.keys(window.__got[0][1])), ['loggedIn', 'me']);
  assert.deepEqual(withoutDoc(host.received.find((r) => r.label === 'main' && r.message.includes('emit_to')).message), {
    id: 1, kind: 'event', op: 'emit_to', target: 'phone', event: 'phone-open', payload: { from: 'main' },
  });
  // The throwing listener's errors (two events in three windows) surfaced as
  // uncaught, nothing else.
  await eventually(() => host.problems.length >= 6, 'the listeners\' errors');
  assert.deepEqual(host.problems.sort(), ['main', 'main', 'map', 'map', 'phone', 'phone'].map((l) => `${l}: listener failed`));
  await host.close();
});

test('the own window: operations, the drag region, and the refused plugin calls', { timeout: 120000 }, async () => {
  const { host, pages: [page] } = await smallHost(['phone']);
  const results = await settled(page, `const w = b.currentWindow(); return {
    label: Promise.resolve(w.label),
    softwareDrawing: Promise.resolve(b.softwareDrawing),
    minimize: w.minimize(),
    toggle: w.toggleMaximize(),
    attention: w.requestUserAttention(1),
    attentionDefault: w.requestUserAttention(),
    close: w.close(),
    openUrl: b.opener.openUrl('https://example.org/'),
    shortcut: b.globalShortcut.register('Ctrl+M'),
  };`);
  assert.deepEqual(results, {
    label: { ok: 'phone' },
    softwareDrawing: { ok: false },
    minimize: { ok: null },
    toggle: { ok: null },
    attention: { ok: null },
    attentionDefault: { ok: null },
    close: { ok: null },
    openUrl: { error: 'not allowed' },
    shortcut: { error: 'not allowed' },
  });
  assert.deepEqual(host.windowOps.map(({ op, value }) => [op, value]), [
    ['minimize', null], ['toggle_maximize', null], ['request_user_attention', 1], ['request_user_attention', null],
    ['close', null],
  ]);
  const { id, ...plugin } = withoutDoc(host.received.find((r) => r.message.includes('open_url')).message);
  assert.equal(typeof id, 'number');
  assert.deepEqual(plugin, { kind: 'plugin', module: 'opener', op: 'open_url', args: ['https://example.org/'] });

  // A press on the drag region moves the window, a double press toggles
  // maximize; a press on its button (no attribute of its own) does neither.
  host.windowOps.length = 0;
  const bar = await page.$('#bar');
  const box = await bar.boundingBox();
  await page.mouse.click(box.x + 5, box.y + 5);
  await page.click('#btn');
  await page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
  // The port keeps the order of the messages: once a later call is answered,
  // the host has every message the presses sent.
  const roundTrip = () => settled(page, `return { ping: b.invoke('ping') };`);
  await roundTrip();
  await host.idle();
  assert.deepEqual(host.windowOps.map((o) => o.op), ['start_dragging']);
  await page.mouse.dblclick(box.x + 5, box.y + 5);
  await roundTrip();
  await host.idle();
  assert.deepEqual(host.windowOps.map((o) => [o.label, o.op]), [
    ['phone', 'start_dragging'], ['phone', 'start_dragging'], ['phone', 'internal_toggle_maximize'],
  ]);
  assert.deepEqual(host.problems, []);
  await host.close();
});

test('the main page starts and follows the back end over the web view port', { timeout: 360000 }, async () => {
  const backend = new FakeBackend();
  const state = signedIn('theisle', { games: [ISLE] });
  standardBackend(backend, { state });
  const host = new HostDouble(h.context, backend);
  const page = await host.open('main', `${h.origin}/index.html`);
  await until(page, () => !document.getElementById('sidebar').hidden && !document.body.classList.contains('off-isleShop'), undefined, STARTUP);
  assert.ok(backend.callsTo('get_state').length >= 1);
  assert.equal(await page.evaluate(() => window.featureOn('isleShop')), true);
  await host.emit('state', { ...state, features: features(true, { isleShop: false }) });
  await until(page, () => document.body.classList.contains('off-isleShop'));
  assert.equal(await page.evaluate(() => window.featureOn('isleShop')), false);
  assert.deepEqual(host.problems, []);
  await host.close();
});

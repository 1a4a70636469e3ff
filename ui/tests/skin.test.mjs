// The skin editor of The Isle: the share code and the game's skin code both
// ways, the colour rows and palettes with their storage, the preview (drawing,
// or the 3D viewer when one is there), and applying through the stable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { deferred, eventually } from './fixtures.mjs';
import { openIsle, clickNav, until, barrier } from './island.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const FALLBACK_CODE = 'THLV1-0-6b63463a3527857a56c3b48e4e4733c99a2e8c3d24e9e2cc7a3b362f2a22';
const FIELDS = ['BodyColor', 'MarkingsColor', 'FlankColor', 'UnderbellyColor', 'Detail1Color', 'EyesColor', 'MaleDisplayColor', 'TeethColor', 'MouthColor', 'ClawsColor'];
const GLITCH = 'Mã có giá trị màu ngoài 0–1 (skin glitch): đã đưa về màu thường, server cũng không cho dùng skin glitch.';
const INVALID = 'Mã không hợp lệ. Dán mã THLV1-… của launcher hoặc mã game dạng {…}.';

function stableView(overrides = {}) {
  return { server: { id: 's1', name: 'Đảo Một' }, slots: [], requests: [], current: { species: 'Tyrannosaurus' }, canChallenge: null, alphaChallenge: null, ...overrides };
}

async function openSkin(options = {}) {
  const posts = [];
  let view = options.view ?? stableView();
  const opened = await openIsle(h, {
    ...options,
    setup: (b) => {
      b.on('stable_api', async ({ method, body }) => {
        if (method === 'POST') {
          posts.push(body);
          await options.holdPost?.();
          return { id: posts.length };
        }
        return structuredClone(view);
      });
      options.setup?.(b);
    },
  });
  // The skin page shows, as after a click on its side-bar button, unless the
  // test wants to start elsewhere; the view that click loads is drawn before
  // the test goes on (a view replaces the status line).
  if (!options.elsewhere) {
    await clickNav(opened.page, 'skin');
    await barrier(opened.page);
  }
  return { ...opened, posts, setView: (v) => (view = v) };
}

// Colours as the page holds them: the hex field of each row.
const rows = (page) => page.$$eval('#skin-fields .skin-field', (ls) => ls.map((l) => [l.querySelector('span').textContent, l.querySelector('input[type=color]').value, l.querySelector('.skin-hex').value]));
const hexes = async (page) => (await rows(page)).map((r) => r[2]);
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const importCode = (page, code) => page.evaluate((c) => window.__skinCode.importCode(c), code);

test('share code: the fallback export, a round trip, upper case, and the codes refused', async () => {
  // On the paused clock: the stable view the page loads 3 s after its start
  // replaces the status line, and one landing between the import and its
  // check emptied it.
  const { page } = await openSkin({ clock: Date.now() });
  assert.equal(await page.evaluate(() => window.__skinCode.exportCode()), FALLBACK_CODE);
  assert.deepEqual((await rows(page)).map((r) => r[0]), ['Thân', 'Hoa văn', 'Hông', 'Bụng', 'Sọc lưng', 'Mắt', 'Màu khoe (con đực)', 'Răng, sừng', 'Miệng', 'Móng']);

  const colours = ['3f5b2e', '1d2a16', '5d7a3c', 'b7b07a', '2b3a1f', 'd8a630', 'a3361f', 'ffffff', '000000', '0a0b0c'];
  const code = `THLV1-2-${colours.join('')}`;
  assert.deepEqual(await importCode(page, `  ${code.toUpperCase()}  `), { note: null });
  assert.deepEqual(await hexes(page), colours.map((c) => `#${c}`));
  assert.equal(await page.inputValue('#skin-pattern'), '2');
  assert.equal(await page.evaluate(() => window.__skinCode.exportCode()), code);
  assert.deepEqual(await stored(page, 'skinColors'), Object.fromEntries(FIELDS.map((f, i) => [f, `#${colours[i]}`])));
  assert.equal(await stored(page, 'skinPattern'), 2);

  // Two digits of pattern are read; the species has 3 patterns, so the page shows the first.
  assert.deepEqual(await importCode(page, `thlv1-12-${colours.join('')}`), { note: null });
  assert.equal(await page.inputValue('#skin-pattern'), '0');
  assert.equal(await page.evaluate(() => window.__skinCode.exportCode()), `THLV1-0-${colours.join('')}`);

  const hex60 = colours.join('');
  const refused = [
    [`THLV1-123-${hex60}`, INVALID],
    [`THLV1-1-${hex60.slice(1)}`, INVALID],
    [`THLV1-1-${hex60}0`, INVALID],
    [`THLV2-1-${hex60}`, INVALID],
    [`THLV1-1-${hex60.slice(0, 59)}g`, INVALID],
    ['', INVALID],
    ['[1, 2]', INVALID],
    ['Rex12.5.3.1', 'Đây là mã kiểu cũ (trước đợt đổi skin 2026), game hiện không dùng nữa. Mở bảng tuỳ chỉnh trong game, xuất mã mới (dạng {…}) rồi dán vào đây.'],
    ['{"BodyColor": ', 'Mã game không đọc được (JSON lỗi). Chép lại cả đoạn từ { đến }.'],
    ['{}', 'Mã game không có màu nào (cần BodyColor, MarkingsColor…).'],
    ['{"BodyColor": [1, 0, 0], "PatternIndex": 1}', 'Mã game không có màu nào (cần BodyColor, MarkingsColor…).'],
  ];
  for (const [text, error] of refused) assert.deepEqual(await importCode(page, text), { error }, text);
  assert.deepEqual(await hexes(page), colours.map((c) => `#${c}`), 'a refused code changes nothing');

  // Through the button: the error line, then the status of a good code.
  await page.fill('#skin-code', 'nonsense');
  await page.click('#skin-import');
  assert.equal(await page.textContent('#skin-error'), INVALID);
  await page.fill('#skin-code', FALLBACK_CODE);
  await page.click('#skin-import');
  assert.equal(await page.textContent('#skin-error'), '');
  assert.equal(await page.textContent('#skin-status'), 'Đã nạp mã màu.');
  await h.closePage(page);
});

test('game code: the export key order, clamped channels with the note, keys in any case, the pattern and the meta', async () => {
  // On the paused clock, so that no stable view empties the status line.
  const { page } = await openSkin({ clock: Date.now() });
  const exported = JSON.parse(await page.evaluate(() => window.__skinCode.exportGameCode()));
  assert.deepEqual(Object.keys(exported), ['bIsFemale', 'SkinVariation', 'PatternIndex', 'MaleDisplayColor', 'MarkingsColor', 'BodyColor', 'FlankColor', 'UnderbellyColor', 'TeethColor', 'MouthColor', 'ClawsColor', 'Detail1Color', 'EyesColor']);
  assert.deepEqual(exported.BodyColor, { R: 0.147, G: 0.1248, B: 0.0612, A: 1 });
  assert.deepEqual(Object.keys(exported.EyesColor), ['R', 'G', 'B', 'A']);
  assert.deepEqual([exported.bIsFemale, exported.SkinVariation, exported.PatternIndex], [false, 0, 0]);
  assert.equal(await page.evaluate(() => window.__skinCode.exportGameCode()).then((t) => t.includes(' ')), false, 'compact JSON');

  const before = await hexes(page);
  const cases = [
    // [code, note, changed fields]
    ['{"BodyColor":{"R":1.2,"G":0.5,"B":0,"A":1}}', GLITCH, { BodyColor: '#ffbc00' }],
    ['{"bodycolor":{"r":0,"g":0,"b":1}}', null, { BodyColor: '#0000ff' }],
    ['{"EyesColor":{"R":"0.5","G":null}}', GLITCH, { EyesColor: '#000000' }],
    ['{"BodyColor":{"R":0,"G":1,"B":0},"PatternIndex":4}', 'Loài Tyrannosaurus không có hoa văn 5: dùng hoa văn 1.', { BodyColor: '#00ff00' }],
    ['{"MarkingsColor":{"R":-1,"G":1,"B":1},"PatternIndex":3}', `${GLITCH} Loài Tyrannosaurus không có hoa văn 4: dùng hoa văn 1.`, { MarkingsColor: '#00ffff' }],
  ];
  for (const [code, note, changed] of cases) {
    await page.evaluate((b) => window.__skinCode.importCode(b), FALLBACK_CODE);
    assert.deepEqual(await importCode(page, code), { note }, code);
    assert.deepEqual(await hexes(page), FIELDS.map((f, i) => changed[f] ?? before[i]), code);
    assert.equal(await page.inputValue('#skin-pattern'), '0', code);
  }

  // Pattern and meta are taken, stored, and written back into the game code.
  await importCode(page, '{"bIsFemale":true,"SkinVariation":2.5,"PatternIndex":2,"ClawsColor":{"R":1,"G":1,"B":1,"A":0}}');
  assert.equal(await page.inputValue('#skin-pattern'), '2');
  assert.deepEqual(await stored(page, 'skinMeta'), { bIsFemale: true, SkinVariation: 2.5 });
  assert.equal(await stored(page, 'skinPattern'), 2);
  let again = JSON.parse(await page.evaluate(() => window.__skinCode.exportGameCode()));
  assert.deepEqual([again.bIsFemale, again.SkinVariation, again.PatternIndex, again.ClawsColor], [true, 2.5, 2, { R: 1, G: 1, B: 1, A: 1 }]);
  // A share code keeps the sex and variation; odd meta values read as the defaults.
  await importCode(page, FALLBACK_CODE);
  again = JSON.parse(await page.evaluate(() => window.__skinCode.exportGameCode()));
  assert.deepEqual([again.bIsFemale, again.SkinVariation], [true, 2.5]);
  await importCode(page, '{"bIsFemale":"true","SkinVariation":-3,"BodyColor":{"R":0,"G":0,"B":0}}');
  assert.deepEqual(await stored(page, 'skinMeta'), { bIsFemale: false, SkinVariation: 0 });

  // The button shows the note after the status.
  await page.fill('#skin-code', '{"BodyColor":{"R":2,"G":0,"B":0}}');
  await page.click('#skin-import');
  assert.equal(await page.textContent('#skin-status'), `Đã nạp mã màu. ${GLITCH}`);
  await h.closePage(page);
});

test('colour rows, palettes and saving; what is stored comes back after a reload', async () => {
  // On the paused clock, so that no stable view empties the status line.
  const { page } = await openSkin({ clock: Date.now() });
  const body = '#skin-fields .skin-field:nth-child(1) .skin-hex';
  await page.fill(body, ' 3F5B2E ');
  await page.press(body, 'Enter');
  assert.equal(await page.inputValue('#skin-BodyColor'), '#3f5b2e');
  assert.equal(await page.inputValue(body), '#3f5b2e');
  await page.fill(body, '12345');
  await page.press(body, 'Enter');
  assert.equal(await page.inputValue(body), '#3f5b2e', 'five digits are refused');
  await page.fill(body, '#ABCDEF');
  await page.press(body, 'Enter');
  assert.equal(await page.inputValue(body), '#abcdef');
  // The picker sets on input; the drawing follows.
  await page.$eval('#skin-MarkingsColor', (e) => {
    e.value = '#123456';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await page.inputValue('#skin-fields .skin-field:nth-child(2) .skin-hex'), '#123456');
  assert.equal(await page.$eval('#skin-art svg g rect', (r) => r.getAttribute('fill')), '#abcdef');
  assert.equal((await stored(page, 'skinColors')).MarkingsColor, '#123456');

  // A built-in palette sets seven fields and leaves teeth, mouth and claws.
  const names = () => page.$$eval('#skin-presets .skin-preset', (bs) => bs.map((b) => `${b.textContent}|${b.title}`));
  assert.deepEqual((await names()).slice(0, 2), ['Rừng rậm|Dùng bảng màu Rừng rậm', 'Sa mạc|Dùng bảng màu Sa mạc']);
  await page.fill('#skin-fields .skin-field:nth-child(8) .skin-hex', '#010203');
  await page.press('#skin-fields .skin-field:nth-child(8) .skin-hex', 'Enter');
  await page.click('#skin-presets .skin-preset:nth-child(3)');
  assert.deepEqual(await hexes(page), ['#d9dde0', '#8c959c', '#bfc6cc', '#f4f6f7', '#7d868d', '#5fa8d3', '#4a6f8a', '#010203', '#7a3b36', '#2f2a22']);

  for (let k = 1; k <= 3; k++) {
    await page.click('#skin-save');
    assert.equal(await page.textContent('#skin-status'), `Đã lưu "Của tôi ${k}" trên máy này.`);
  }
  assert.deepEqual((await names()).slice(6), ['Của tôi 1|Dùng bảng màu Của tôi 1', 'Của tôi 2|Dùng bảng màu Của tôi 2', 'Của tôi 3|Dùng bảng màu Của tôi 3']);
  const swatches = await page.$$eval('#skin-presets .skin-preset:nth-child(7) .swatches span', (s) => s.map((e) => e.style.background));
  assert.deepEqual(swatches, ['rgb(217, 221, 224)', 'rgb(191, 198, 204)', 'rgb(140, 149, 156)', 'rgb(74, 111, 138)']);
  await page.selectOption('#skin-pattern', '1');

  await page.reload();
  await until(page, () => !!window.__skinCode);
  assert.deepEqual(await hexes(page), ['#d9dde0', '#8c959c', '#bfc6cc', '#f4f6f7', '#7d868d', '#5fa8d3', '#4a6f8a', '#010203', '#7a3b36', '#2f2a22']);
  assert.equal(await page.inputValue('#skin-pattern'), '1');
  assert.equal((await names()).length, 9);
  await h.closePage(page);
});

test('stored values that do not parse, and a store that fails, give the defaults', async () => {
  const { page, problems } = await openSkin({
    storage: { skinColors: '{"BodyColor":"red","FlankColor":"#00ff00"}', skinPattern: '"x"', skinPalettes: '[1]', skinMeta: 'nope' },
  });
  const got = await hexes(page);
  assert.equal(got[0], '#6b6346');
  assert.equal(got[2], '#00ff00');
  assert.equal(await page.inputValue('#skin-pattern'), '0');
  assert.equal((await page.$$('#skin-presets .skin-preset')).length, 6);
  await h.closePage(page);

  const failing = await openSkin({
    clock: Date.now(),
    init: () => {
      Storage.prototype.getItem = () => {
        throw new Error('denied');
      };
      Storage.prototype.setItem = () => {
        throw new Error('denied');
      };
    },
  });
  assert.equal(await failing.page.evaluate(() => window.__skinCode.exportCode()), FALLBACK_CODE);
  await failing.page.click('#skin-save');
  assert.equal(await failing.page.textContent('#skin-status'), 'Đã lưu "Của tôi 1" trên máy này.');
  assert.deepEqual([...problems, ...failing.problems], []);
  await h.closePage(failing.page);
});

test('exporting copies the code, or selects it when the clipboard refuses', async () => {
  // On the paused clock: the stable page's reload every 5 s redraws the
  // status line, and one landing between an export and its check cleared it.
  const { page } = await openSkin({ clock: Date.now() });
  await page.evaluate(() => {
    window.__copied = [];
    navigator.clipboard.writeText = async (t) => {
      window.__copied.push(t);
    };
  });
  await page.click('#skin-export');
  await until(page, () => document.getElementById('skin-status').textContent === 'Đã chép mã launcher.');
  assert.equal(await page.inputValue('#skin-code'), FALLBACK_CODE);
  assert.deepEqual(await page.evaluate(() => window.__copied), [FALLBACK_CODE]);

  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await page.click('#skin-export-game');
  await until(page, () => document.getElementById('skin-status').textContent === 'Mã game (dán vào ô nhập mã trong bảng tuỳ chỉnh của game) ở ô bên cạnh: bấm Ctrl+C để chép.');
  const field = await page.$eval('#skin-code', (e) => [e.value, e.selectionStart, e.selectionEnd]);
  assert.equal(field[0], await page.evaluate(() => window.__skinCode.exportGameCode()));
  assert.deepEqual(field.slice(1), [0, field[0].length]);
  await h.closePage(page);
});

test("an export's status line drops the red or amber of the colour request shown before", async () => {
  // On the paused clock, so that no reload of the stable view redraws the line
  // between the steps.
  const failed = [{ verb: 'skin', status: 'failed', detail: 'Dino đang đánh nhau.' }];
  const uncertain = [{ verb: 'skin', status: 'uncertain', detail: 'Server chưa trả lời.' }];
  const { page, setView } = await openSkin({ clock: Date.now(), view: stableView({ requests: failed }) });
  const status = () => page.$eval('#skin-status', (s) => [s.textContent, s.className]);
  await until(page, () => document.getElementById('skin-status').textContent === '✕ Dino đang đánh nhau.');
  assert.equal((await status())[1], 'small error');
  await page.evaluate(() => {
    navigator.clipboard.writeText = async () => {};
  });
  await page.click('#skin-export');
  await until(page, () => document.getElementById('skin-status').textContent === 'Đã chép mã launcher.');
  assert.deepEqual(await status(), ['Đã chép mã launcher.', 'small']);

  setView(stableView({ requests: uncertain }));
  await page.evaluate(() => window.stableLoad());
  await until(page, () => document.getElementById('skin-status').className === 'small warn-text');
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await page.click('#skin-export');
  await until(page, () => document.getElementById('skin-status').textContent.startsWith('Mã launcher ở ô bên cạnh'));
  assert.deepEqual(await status(), ['Mã launcher ở ô bên cạnh: bấm Ctrl+C để chép.', 'small']);
  await h.closePage(page);
});

test('the stable view: the played species, the apply button and the colour request status', async () => {
  let gate = null;
  const { page, posts, setView, backend } = await openSkin({
    view: stableView({ current: { species: 'Carnotaurus' } }),
    holdPost: () => gate?.promise,
  });
  await clickNav(page, 'skin');
  await until(page, () => document.getElementById('skin-current').textContent === 'Đang chơi: Carnotaurus');
  assert.equal(await page.inputValue('#skin-species'), 'Carnotaurus');
  assert.equal(await page.$eval('#skin-art svg', (s) => s.getAttribute('aria-label')), 'Carnotaurus');
  const options = await page.$$eval('#skin-species option', (os) => os.map((o) => o.value));
  assert.deepEqual(options, [...options].sort());
  // The twenty named species and Kentrosaurus of the 3D table.
  assert.equal(options.length, 21);
  assert.ok(options.includes('Kentrosaurus'));
  assert.equal(await page.$eval('#skin-apply', (b) => b.disabled), false);

  // Applying: off while the request and the load after it run.
  await importCode(page, '{"BodyColor":{"R":1,"G":0,"B":0},"PatternIndex":1}');
  gate = deferred();
  await page.click('#skin-apply');
  await eventually(() => posts.length === 1, 'the colour request');
  assert.equal(posts.length, 1);
  const sent = posts[0];
  assert.deepEqual(Object.keys(sent), ['verb', 'colors', 'patternIndex']);
  assert.deepEqual([sent.verb, sent.patternIndex], ['skin', 1]);
  assert.deepEqual(Object.keys(sent.colors), FIELDS);
  assert.deepEqual(sent.colors.BodyColor, { r: 1, g: 0, b: 0 });
  const shown = await hexes(page);
  assert.deepEqual(sent.colors, await page.evaluate(([f, hx]) => Object.fromEntries(f.map((k, i) => [k, window.DinoArt.hexToLinear(hx[i])])), [FIELDS, shown]));
  assert.equal(await page.$eval('#skin-apply', (b) => b.disabled), true);
  gate.resolve();
  await until(page, () => !document.getElementById('skin-apply').disabled);

  const statuses = [
    [[], '', 'small'],
    [[{ verb: 'store', status: 'done', detail: 'x' }], '', 'small'],
    [[{ verb: 'skin', status: 'sent' }], '⏳ Đang đổi màu…', 'small'],
    [[{ verb: 'store', status: 'pending' }, { verb: 'skin', status: 'uncertain', detail: 'Server chưa trả lời.' }], '⚠ Chưa xác nhận kết quả đổi màu: nhìn dino trong game trước khi áp lại. Server chưa trả lời.', 'small warn-text'],
    [[{ verb: 'skin', status: 'done', detail: 'Đã đổi màu.' }, { verb: 'skin', status: 'failed' }], '✓ Đã đổi màu.', 'small ok-text'],
    [[{ verb: 'skin', status: 'failed', detail: 'Dino đang đánh nhau.' }], '✕ Dino đang đánh nhau.', 'small error'],
  ];
  for (const [requests, text, cls] of statuses) {
    setView(stableView({ current: { species: 'Carnotaurus' }, requests }));
    await page.evaluate(() => window.stableLoad());
    assert.deepEqual(await page.$eval('#skin-status', (s) => [s.textContent, s.className]), [text, cls], JSON.stringify(requests));
  }

  // A species the editor does not list is not followed; out of the game, no apply.
  setView(stableView({ current: { species: 'Spinosaurus' } }));
  await page.evaluate(() => window.stableLoad());
  assert.equal(await page.inputValue('#skin-species'), 'Carnotaurus');
  setView(stableView({ current: null }));
  await page.evaluate(() => window.stableLoad());
  assert.equal(await page.textContent('#skin-current'), 'Vào game để áp màu lên dino');
  assert.equal(await page.$eval('#skin-apply', (b) => b.disabled), true);
  assert.equal(backend.callsTo('stable_api').filter((c) => c.args.method === 'POST').length, 1);
  await h.closePage(page);
});

// Keeps the page's own 3D preview away (as when its module cannot load).
function no3D() {
  Object.defineProperty(window, 'Skin3D', { get: () => undefined, set: () => {}, configurable: true });
}

test('preview: the drawing without 3D', async () => {
  const { page } = await openSkin({ init: no3D });
  await until(page, () => !!document.querySelector('#skin-art svg'));
  assert.deepEqual(await page.evaluate(() => [document.getElementById('skin-3d').hidden, document.getElementById('skin-art').hidden, document.getElementById('skin-3d-state').textContent]), [true, false, '']);
  await h.closePage(page);
});

// A stand-in for the 3D preview: it records the viewer's container and every
// show, and fails a show when the test asks.
function fakeSkin3D(late) {
  window.__shows = [];
  window.__viewers = [];
  window.__disposed = 0;
  const stub = {
    supported: (s) => s === 'Tyrannosaurus' || s === 'Carnotaurus',
    patternCount: (s) => (s === 'Tyrannosaurus' ? 5 : s === 'Carnotaurus' ? 4 : 0),
    viewer(container) {
      window.__viewers.push(container.id);
      return Promise.resolve({
        show(args) {
          window.__shows.push(structuredClone(args));
          return window.__failShow ? Promise.reject(new Error(window.__failShow)) : Promise.resolve();
        },
        dispose() {
          window.__disposed++;
        },
      });
    },
    snapshot: () => Promise.reject(new Error('no stills here')),
  };
  const install = () => {
    Object.defineProperty(window, 'Skin3D', { get: () => stub, set: () => {}, configurable: true });
    window.dispatchEvent(new Event('skin3d-ready'));
  };
  if (late) {
    // Until the test installs the stand-in, the page's own preview stays away.
    Object.defineProperty(window, 'Skin3D', { get: () => undefined, set: () => {}, configurable: true });
    window.__installSkin3D = install;
  } else install();
}

test('preview: the 3D viewer when the preview supports the species; a failure falls back to the drawing', async () => {
  const { page } = await openSkin({ init: fakeSkin3D, initArg: false, view: stableView({ current: null }), elsewhere: true });
  // Five patterns from the 3D model; nothing 3D while the page is not shown.
  assert.equal((await page.$$('#skin-pattern option')).length, 5);
  assert.deepEqual(await page.evaluate(() => window.__viewers), []);
  await clickNav(page, 'skin');
  const host = await page.evaluate(() => new URL(window.__buildConfig.skinViewerBase).host);
  await until(page, (t) => document.getElementById('skin-3d-state').textContent === t, `Kéo để xoay, cuộn để phóng to. Mô hình: ${host}`);
  assert.deepEqual(await page.evaluate(() => [window.__viewers, document.getElementById('skin-3d').hidden, document.getElementById('skin-art').hidden]), [['skin-3d'], false, true]);
  const first = await page.evaluate(() => window.__shows.at(-1));
  assert.deepEqual([first.species, first.pattern, first.colors.BodyColor], ['Tyrannosaurus', 0, { r: 0.147, g: 0.1248, b: 0.0612 }]);

  // A colour change repaints, a pattern change shows that pattern, on one viewer.
  await importCode(page, '{"BodyColor":{"R":1,"G":0,"B":0},"PatternIndex":4}');
  await until(page, () => window.__shows.at(-1).colors.BodyColor.r === 1);
  assert.equal(await page.evaluate(() => window.__shows.at(-1).pattern), 4);
  assert.deepEqual(await page.evaluate(() => window.__viewers), ['skin-3d']);

  // A species the preview lacks shows the drawing.
  await page.selectOption('#skin-species', 'Allosaurus');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('skin-3d').hidden, document.getElementById('skin-art').hidden, document.getElementById('skin-3d-state').textContent]), [true, false, '']);
  assert.equal((await page.$$('#skin-pattern option')).length, 3);

  // A failure: the drawing for the rest of the page's life.
  await page.evaluate(() => (window.__failShow = 'no 3D model for Carnotaurus'));
  await page.selectOption('#skin-species', 'Carnotaurus');
  await until(page, () => document.getElementById('skin-3d-state').textContent === 'Không mở được hình 3D (no 3D model for Carnotaurus), đang dùng hình vẽ.');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('skin-3d').hidden, document.getElementById('skin-art').hidden, window.__disposed]), [true, false, 1]);
  await page.evaluate(() => (window.__failShow = null));
  const shows = await page.evaluate(() => window.__shows.length);
  await page.selectOption('#skin-species', 'Tyrannosaurus');
  assert.equal(await page.textContent('#skin-3d-state'), 'Không mở được hình 3D, đang dùng hình vẽ.');
  assert.equal(await page.evaluate(() => window.__shows.length), shows);
  assert.equal(await page.$eval('#skin-art svg', (s) => s.getAttribute('aria-label')), 'Tyrannosaurus');
  await h.closePage(page);
});

test('preview: a 3D preview that arrives later redraws the pattern list and the preview', async () => {
  const { page } = await openSkin({ init: fakeSkin3D, initArg: true, view: stableView({ current: null }), elsewhere: true });
  await clickNav(page, 'skin');
  assert.equal((await page.$$('#skin-pattern option')).length, 3);
  assert.deepEqual(await page.$$eval('#skin-pattern option', (os) => os.map((o) => `${o.value}:${o.textContent}`)), ['0:Mẫu 1', '1:Mẫu 2', '2:Mẫu 3']);
  await page.evaluate(() => window.__installSkin3D());
  await until(page, () => window.__shows.length === 1);
  assert.equal((await page.$$('#skin-pattern option')).length, 5);
  assert.equal(await page.evaluate(() => document.getElementById('skin-3d').hidden), false);
  await h.closePage(page);
});

test('skin editor screenshot', async () => {
  const { page } = await openSkin({ view: stableView({ current: { species: 'Triceratops' }, requests: [{ verb: 'skin', status: 'done', detail: 'Đã đổi màu Triceratops.' }] }) });
  await clickNav(page, 'skin');
  await until(page, () => document.getElementById('skin-current').textContent === 'Đang chơi: Triceratops');
  await page.click('#skin-presets .skin-preset:nth-child(2)');
  // Two columns: the preview beside the colour rows.
  const layout = await page.evaluate(() => {
    const a = document.querySelector('.skin-preview').getBoundingClientRect();
    const b = document.getElementById('skin-fields').getBoundingClientRect();
    return b.left >= a.right && Math.abs(a.top - b.top) < 2;
  });
  assert.equal(layout, true);
  await h.screenshot(page, 'skin');
  await h.closePage(page);
});

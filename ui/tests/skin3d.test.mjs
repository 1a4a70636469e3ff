// The 3D skin preview in software WebGL: the species table, the still
// pictures, the interactive viewer, the file cache and the colour regions,
// with a tiny model and pattern pictures made by the test and served through
// a fake `skin_asset`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startHarness, screenshotDir } from './harness.mjs';
import { standardBackend, deferred, until } from './fixtures.mjs';
import { CommandError } from './fake-backend.mjs';
import { glb, png, bands, MASK } from './skin3d-fixture.mjs';

let h;
before(async () => {
  h = await startHarness({ webgl: true });
});
after(async () => {
  await h?.close();
});

const MODEL = glb();
const flatNormal = png(4, 4, () => [128, 128, 255]);
const white = png(4, 4, () => [255, 255, 255]);
const black = png(4, 4, () => [0, 0, 0]);

// Linear colours of the regions in the tests.
const BLUE = { r: 0, g: 0, b: 1 };
const GREEN = { r: 0, g: 1, b: 0 };
const RED = { r: 1, g: 0, b: 0 };

// Opens the main window with a fake file service: `files` maps a path below
// the base to its bytes, an array of byte values, or null for a 404; `hold`
// maps a path to a promise its answer waits for. Unlisted files: the model
// for every .glb, a flat normal map, a white RAC map (no darkening), patterns
// of the body colour alone and black masks (no teeth, mouth or claws).
async function openPreview({ files = {}, hold = {} } = {}) {
  let base = '';
  let table = {};
  const opened = await h.open('/index.html', {
    setup: (b) => {
      standardBackend(b);
      b.on('skin_asset', async ({ url }) => {
        assert.ok(url.startsWith(base), url);
        const p = url.slice(base.length);
        if (hold[p]) await hold[p];
        if (Object.hasOwn(files, p)) {
          if (files[p] === null) throw new CommandError('CDN 404 Not Found');
          return files[p];
        }
        const kind = kindOf(table, p);
        if (kind === 'model') return MODEL;
        if (kind === 'normal') return flatNormal;
        if (kind === 'rac') return white;
        if (kind === 'pattern') return bands(MASK.cyan);
        if (kind === 'mask') return black;
        throw new CommandError('not a skin viewer asset');
      });
    },
    init: () => {
      window.__skin3dReady = 0;
      window.addEventListener('skin3d-ready', () => {
        window.__skin3dReady += 1;
        window.__skin3dAtReady = !!window.Skin3D;
      });
    },
  });
  const { page } = opened;
  // A loaded machine may take minutes to start the main window.
  await page.waitForFunction(() => !!window.Skin3D, null, { timeout: 240000, polling: 20 });
  ({ base, table } = await page.evaluate(() => ({ base: window.__buildConfig.skinViewerBase, table: window.SKIN3D_SPECIES })));
  const fetched = () => opened.backend.callsTo('skin_asset').map((c) => c.args.url.slice(base.length));
  return { ...opened, table, fetched };
}

function kindOf(table, p) {
  for (const e of Object.values(table)) {
    if (p === e.model) return 'model';
    if (p === e.normal) return 'normal';
    if (p === e.rac) return 'rac';
    if (e.patterns.includes(p)) return 'pattern';
    if (p === e.mask || Object.values(e.patternMasks || {}).includes(p)) return 'mask';
  }
  return null;
}

// What a picture shows: its size and, over the whole picture and over its top
// and bottom halves, how many pixels are plainly red, green or blue (one
// channel above 40 and more than twice each other one), and the mean of each
// channel over the lit pixels.
async function measure(page, src) {
  return page.evaluate(async (source) => {
    const img = new Image();
    img.src = source;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const part = () => ({ red: 0, green: 0, blue: 0, lit: 0, sum: [0, 0, 0] });
    const all = part();
    const top = part();
    const bottom = part();
    for (let i = 0; i < d.length; i += 4) {
      const y = Math.floor(i / 4 / c.width);
      const [r, gr, b] = [d[i], d[i + 1], d[i + 2]];
      for (const p of [all, y < c.height / 2 ? top : bottom]) {
        if (r > 40 && r > 2 * gr && r > 2 * b) p.red++;
        if (gr > 40 && gr > 2 * r && gr > 2 * b) p.green++;
        if (b > 40 && b > 2 * r && b > 2 * gr) p.blue++;
        if (r + gr + b > 0) {
          p.lit++;
          p.sum[0] += r;
          p.sum[1] += gr;
          p.sum[2] += b;
        }
      }
    }
    const mean = (p) => p.sum.map((s) => (p.lit ? s / p.lit : 0));
    return { width: c.width, height: c.height, all, top, bottom, mean: mean(all) };
  }, src);
}

const snapshot = (page, options) =>
  page.evaluate((o) => window.Skin3D.snapshot(o).then((url) => ({ url }), (e) => ({ error: e instanceof Error ? e.message : String(e) })), options);

// A viewer in a 480 x 360 box over the page, on a dark ground.
async function makeViewer(page) {
  await page.evaluate(async () => {
    const box = document.createElement('div');
    box.id = 'preview-box';
    box.textContent = 'loading';
    box.style.cssText = 'position:fixed;left:220px;top:80px;width:480px;height:360px;z-index:1000;background:#101010';
    document.body.append(box);
    window.__viewer = await window.Skin3D.viewer(box);
  });
}

// Two animation frames: the viewer has drawn what it shows now.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function viewerPicture(page) {
  await frames(page);
  const shot = await page.locator('#preview-box').screenshot();
  return measure(page, `data:image/png;base64,${shot.toString('base64')}`);
}

const show = (page, options, slot = 'last') =>
  page.evaluate(([o, s]) => {
    window.__shows = window.__shows || {};
    window.__shows[s] = window.__viewer.show(o).then(() => 'shown', (e) => `error: ${e instanceof Error ? e.message : e}`);
    return s;
  }, [options, slot]);
const outcome = (page, slot = 'last') => page.evaluate((s) => window.__shows[s], slot);

test('the species table, support and pattern counts; an unknown species is refused without fetching', async () => {
  const { page, fetched, table, pageProblems } = await openPreview();
  const ready = await page.evaluate(() => [window.__skin3dReady, window.__skin3dAtReady]);
  assert.deepEqual(ready, [1, true], 'skin3d-ready once, after Skin3D is set');
  assert.equal(Object.keys(table).length, 21);
  assert.deepEqual(table.Carnotaurus.patternMasks, { 3: 'Carno/T_Carno_Adult_Mouth-Claws-Teeth.png' });
  assert.equal(table.Carnotaurus.mask, undefined);
  assert.deepEqual(table.Deinosuchus.position, [0, -0.55, 1.5]);
  assert.equal(table.Beipiaosaurus.normal, 'Beipi/Beipaosaurus_Adult_Normal.webp');

  const facts = await page.evaluate(() => ['Tyrannosaurus', 'Carnotaurus', 'Omniraptor', 'Spinosaurus', '', 'constructor', null].map((s) => [window.Skin3D.supported(s), window.Skin3D.patternCount(s)]));
  assert.deepEqual(facts, [[true, 3], [true, 4], [true, 5], [false, 0], [false, 0], [false, 0], [false, 0]]);

  assert.deepEqual(await snapshot(page, { species: 'Spinosaurus', colors: {} }), { error: 'no 3D model for Spinosaurus' });
  await makeViewer(page);
  await show(page, { species: 'Spinosaurus', colors: {} });
  assert.equal(await outcome(page), 'error: no 3D model for Spinosaurus');
  assert.deepEqual(fetched(), []);
  assert.deepEqual(await pageProblems(), []);
});

test('a snapshot is a PNG data address of the asked size, painted region by region; files are fetched once', async () => {
  const files = { 'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_1.png': bands(MASK.red, MASK.cyan) };
  const { page, fetched, pageProblems } = await openPreview({ files });
  const first = await snapshot(page, { species: 'Tyrannosaurus', colors: { MaleDisplayColor: BLUE, BodyColor: GREEN, EyesColor: RED } });
  assert.ok(first.url?.startsWith('data:image/png;base64,'), JSON.stringify(first).slice(0, 200));
  const a = await measure(page, first.url);
  assert.deepEqual([a.width, a.height], [420, 280]);
  // The top of the pattern marks the male display region, the bottom the body.
  assert.ok(a.top.blue > 8000 && a.top.green < a.top.blue / 20, JSON.stringify(a.top));
  assert.ok(a.bottom.green > 8000 && a.bottom.blue < a.bottom.green / 20, JSON.stringify(a.bottom));
  assert.ok(a.all.red > 300, `the eye takes the eyes colour: ${JSON.stringify(a.all)}`);

  // Other colours, another size: the same files, painted anew.
  const second = await snapshot(page, { species: 'Tyrannosaurus', colors: { MaleDisplayColor: GREEN, BodyColor: BLUE, EyesColor: GREEN }, width: 200, height: 100 });
  const b = await measure(page, second.url);
  assert.deepEqual([b.width, b.height], [200, 100]);
  assert.ok(b.top.green > 1500 && b.top.blue < b.top.green / 20, JSON.stringify(b.top));
  assert.ok(b.bottom.blue > 1500 && b.bottom.green < b.bottom.blue / 20, JSON.stringify(b.bottom));
  assert.equal(b.all.red, 0);

  // A region without a colour, or a channel missing, takes the fallback.
  const grey = { r: 0.3, g: 0.27, b: 0.2 };
  const given = await measure(page, (await snapshot(page, { species: 'Tyrannosaurus', colors: { BodyColor: grey, MaleDisplayColor: grey, EyesColor: grey } })).url);
  const none = await measure(page, (await snapshot(page, { species: 'Tyrannosaurus', colors: {} })).url);
  const partial = await measure(page, (await snapshot(page, { species: 'Tyrannosaurus', colors: { BodyColor: { r: 0.3, g: 0.27, b: 'x' }, MaleDisplayColor: { g: 0.27 } } })).url);
  assert.ok(given.all.lit > 20000, JSON.stringify(given.all));
  for (const other of [none, partial]) {
    assert.equal(other.all.lit, given.all.lit);
    other.mean.forEach((v, i) => assert.ok(Math.abs(v - given.mean[i]) < 0.5, `${other.mean} against ${given.mean}`));
  }

  const asked = fetched();
  assert.deepEqual([...asked].sort(), [
    'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_1.png',
    'Tyrannosaurus/T_Tyrannosaurus_Detail_M.png',
    'Tyrannosaurus/T_Tyrannosaurus_N.webp',
    'Tyrannosaurus/T_Tyrannosaurus_RAC.webp',
    'Tyrannosaurus/Tyrannosaurus.glb',
  ]);
  assert.deepEqual(await pageProblems(), []);
});

test('the pattern index is clamped, a pattern may bring its own mask, and the RAC map darkens', async () => {
  const asArray = (bytes) => Array.from(bytes);
  const files = {
    // Answered as arrays of byte values rather than bytes.
    'Carno/T_Carnotaurus_Adult_Pattern4.png': asArray(bands(MASK.cyan)),
    'Carno/T_Carno_Adult_Mouth-Claws-Teeth.png': asArray(png(4, 4, () => [255, 0, 0])),
    'Allosaurus/T_Allosaurus_RAC.webp': black,
  };
  const { page, fetched } = await openPreview({ files });
  const teeth = { BodyColor: GREEN, TeethColor: RED, EyesColor: BLUE };

  await snapshot(page, { species: 'Tyrannosaurus', pattern: 9, colors: {} });
  assert.deepEqual(fetched().filter((p) => p.includes('Pattern')), ['Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_3.png']);
  await snapshot(page, { species: 'Tyrannosaurus', pattern: -1, colors: {} });
  await snapshot(page, { species: 'Tyrannosaurus', pattern: 1.7, colors: {} });
  assert.deepEqual(fetched().filter((p) => p.includes('Pattern')), [
    'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_3.png',
    'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_1.png',
    'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_2.png',
  ]);

  // Carnotaurus: no mask for patterns 0 to 2, so the teeth colour shows nowhere.
  const plain = await measure(page, (await snapshot(page, { species: 'Carnotaurus', pattern: 0, colors: teeth })).url);
  assert.ok(plain.all.green > 15000 && plain.all.red === 0, JSON.stringify(plain.all));
  assert.ok(!fetched().some((p) => p.includes('Mouth-Claws-Teeth')));
  // Pattern 3 has its own mask, all teeth here.
  const masked = await measure(page, (await snapshot(page, { species: 'Carnotaurus', pattern: 3, colors: teeth })).url);
  assert.ok(masked.all.red > 15000 && masked.all.green === 0, JSON.stringify(masked.all));
  assert.ok(fetched().includes('Carno/T_Carno_Adult_Mouth-Claws-Teeth.png'));

  // A black RAC map leaves 15 % of the colour.
  const lit = await measure(page, (await snapshot(page, { species: 'Tyrannosaurus', colors: { BodyColor: GREEN } })).url);
  const dark = await measure(page, (await snapshot(page, { species: 'Allosaurus', colors: { BodyColor: GREEN } })).url);
  assert.ok(dark.mean[1] < lit.mean[1] * 0.5 && dark.mean[1] > 0, `${dark.mean[1]} against ${lit.mean[1]}`);
});

test('of two quick viewer calls the last wins; the viewer follows new colours; a screenshot of the preview', async () => {
  const model = deferred();
  const files = {
    'Allosaurus/T_Allosaurus_Adult_Pattern_1.png': bands(MASK.red),
    'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_1.png': bands(MASK.red, MASK.cyan),
  };
  const { page, pageProblems } = await openPreview({ files, hold: { 'Allosaurus/Allosaurus.glb': model.promise } });
  await makeViewer(page);
  assert.equal(await page.evaluate(() => document.querySelector('#preview-box').children[0]?.tagName), 'CANVAS');
  const colours = { MaleDisplayColor: BLUE, BodyColor: GREEN, EyesColor: RED };
  await show(page, { species: 'Allosaurus', colors: colours }, 'first');
  await show(page, { species: 'Tyrannosaurus', colors: colours }, 'second');
  assert.equal(await outcome(page, 'second'), 'shown');
  model.resolve();
  assert.equal(await outcome(page, 'first'), 'shown');
  const seen = await viewerPicture(page);
  // Tyrannosaurus: blue display region above, green body below. Allosaurus
  // would be blue all over.
  assert.ok(seen.bottom.green > 5000 && seen.bottom.blue < seen.bottom.green / 20, JSON.stringify(seen.bottom));
  assert.ok(seen.top.blue > 5000, JSON.stringify(seen.top));
  await page.screenshot({ path: path.join(screenshotDir, 'skin3d-preview.png'), clip: { x: 220, y: 80, width: 480, height: 360 } });

  // Same species and pattern: only the colours change.
  await show(page, { species: 'Tyrannosaurus', colors: { MaleDisplayColor: GREEN, BodyColor: BLUE } });
  assert.equal(await outcome(page), 'shown');
  const repainted = await viewerPicture(page);
  assert.ok(repainted.bottom.blue > 5000 && repainted.bottom.green < repainted.bottom.blue / 20, JSON.stringify(repainted.bottom));
  assert.ok(repainted.top.green > 5000, JSON.stringify(repainted.top));
  assert.deepEqual(await pageProblems(), []);
});

test('a missing normal or RAC map still shows the model; a missing pattern fails and is not asked for again', async () => {
  const files = {
    'Tyrannosaurus/T_Tyrannosaurus_N.webp': null,
    'Tyrannosaurus/T_Tyrannosaurus_RAC.webp': null,
    'Allosaurus/T_Allosaurus_Adult_Pattern_2.png': null,
  };
  const { page, fetched, pageProblems } = await openPreview({ files });
  await makeViewer(page);
  await show(page, { species: 'Tyrannosaurus', colors: { BodyColor: GREEN } });
  assert.equal(await outcome(page), 'shown');
  const seen = await viewerPicture(page);
  assert.ok(seen.all.green > 20000, JSON.stringify(seen.all));

  for (let i = 0; i < 2; i++) {
    await show(page, { species: 'Allosaurus', pattern: 1, colors: { BodyColor: BLUE } });
    assert.equal(await outcome(page), 'error: CDN 404 Not Found');
  }
  assert.equal(fetched().filter((p) => p === 'Allosaurus/T_Allosaurus_Adult_Pattern_2.png').length, 1);
  // The failed call changed nothing on screen.
  const still = await viewerPicture(page);
  assert.ok(still.all.green > 20000 && still.all.blue === 0, JSON.stringify(still.all));
  // Nor does it stop the still pictures that follow.
  const next = await snapshot(page, { species: 'Tyrannosaurus', colors: { BodyColor: BLUE } });
  assert.ok(next.url?.startsWith('data:image/png;base64,'));

  await page.evaluate(() => window.__viewer.dispose());
  assert.deepEqual(await pageProblems(), []);
});

// In the page: the frames the viewer asks for and the frames drawn on its
// canvas, counted from now on; the test's own frames come from the engine's
// requestAnimationFrame as it was.
function countDrawing() {
  window.__drawn = 0;
  window.__asked = 0;
  const clear = WebGL2RenderingContext.prototype.clear;
  WebGL2RenderingContext.prototype.clear = function (...args) {
    if (this.canvas.closest?.('#preview-box')) window.__drawn++;
    return clear.apply(this, args);
  };
  const frame = window.requestAnimationFrame.bind(window);
  window.__testFrames = (n) => new Promise((resolve) => {
    const from = [window.__drawn, window.__asked];
    const next = (left) => (left ? frame(() => next(left - 1)) : resolve({ drawn: window.__drawn - from[0], asked: window.__asked - from[1] }));
    next(n);
  });
  window.requestAnimationFrame = (callback) => {
    window.__asked++;
    return frame(callback);
  };
  // The document's visibility as the test sets it.
  window.__visible = true;
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (window.__visible ? 'visible' : 'hidden') });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => !window.__visible });
}
const testFrames = (page, n) => page.evaluate((count) => window.__testFrames(count), n);

// Waits until a viewer out of view asks for no frame and draws none over 5
// frames in a row (it may draw a frame or two before it learns it is out of
// view), then counts 30 more frames.
async function quiet(page, what) {
  for (let tries = 0; tries < 60; tries++) {
    const seen = await testFrames(page, 5);
    if (seen.drawn === 0 && seen.asked === 0) return testFrames(page, 30);
  }
  assert.fail(`${what}: the viewer still draws after 300 frames`);
}

test('the viewer draws only while it is seen, and gives its drawing context back once out of view for long', async () => {
  const { page, pageProblems } = await openPreview();
  await page.evaluate(countDrawing);
  await makeViewer(page);
  await show(page, { species: 'Tyrannosaurus', colors: { BodyColor: GREEN } });
  assert.equal(await outcome(page), 'shown');
  const WAYS = [
    // [how the viewer leaves the member's sight, the change, and back]
    ['its box hidden, as a page that is left', () => (document.getElementById('preview-box').hidden = true), () => (document.getElementById('preview-box').hidden = false)],
    ['the page around it hidden', () => (document.body.style.display = 'none'), () => (document.body.style.display = '')],
    ['scrolled out of the window', () => (document.getElementById('preview-box').style.top = '5000px'), () => (document.getElementById('preview-box').style.top = '80px')],
    ['the window hidden', () => {
      window.__visible = false;
      document.dispatchEvent(new Event('visibilitychange'));
    }, () => {
      window.__visible = true;
      document.dispatchEvent(new Event('visibilitychange'));
    }],
  ];
  for (const [what, leave, back] of WAYS) {
    const seen = await testFrames(page, 10);
    assert.ok(seen.drawn >= 5 && seen.asked >= 5, `before ${what}: ${JSON.stringify(seen)}`);
    await page.evaluate(leave);
    assert.deepEqual(await quiet(page, what), { drawn: 0, asked: 0 }, what);
    const mark = await page.evaluate(() => window.__drawn);
    await page.evaluate(back);
    // Drawing again, the same model, without a new context.
    await until(page, (m) => window.__drawn > m, mark);
    const again = await testFrames(page, 10);
    assert.ok(again.drawn >= 5, `after ${what}: ${JSON.stringify(again)}`);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#preview-box canvas').length), 1, what);
  }
  const picture = await viewerPicture(page);
  assert.ok(picture.all.green > 20000, JSON.stringify(picture.all));

  // Left for long: the context is given back, the box emptied; seen again, a
  // new context draws the same model in its colours.
  // Time stands still from here until the test moves it (the clock runs from
  // its install until the pause, which lies ahead of it whatever the
  // machine's load). An observer of the box made after the viewer's hears of
  // the change after the viewer did.
  const now = await page.evaluate(() => Date.now());
  await page.clock.install({ time: now - 60000 });
  await page.clock.pauseAt(now);
  await page.evaluate(() => {
    window.__oldCanvas = document.querySelector('#preview-box canvas');
    const box = document.getElementById('preview-box');
    window.__boxSeen = null;
    new IntersectionObserver((entries) => (window.__boxSeen = entries.at(-1).isIntersecting)).observe(box);
    box.hidden = true;
  });
  await until(page, () => window.__boxSeen === false);
  await page.clock.runFor(25000);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#preview-box canvas').length, window.__oldCanvas.getContext('webgl2').isContextLost()]), [1, false]);
  await page.clock.runFor(6000);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#preview-box canvas').length, window.__oldCanvas.getContext('webgl2').isContextLost()]), [0, true]);
  await page.clock.resume();
  await page.evaluate(() => (document.getElementById('preview-box').hidden = false));
  await until(page, () => {
    const canvas = document.querySelector('#preview-box canvas');
    return !!canvas && canvas !== window.__oldCanvas && window.__drawn > 0;
  });
  const back = await viewerPicture(page);
  assert.ok(back.all.green > 20000 && back.all.blue === 0, JSON.stringify(back.all));
  // A new model on the new context.
  await show(page, { species: 'Tyrannosaurus', colors: { BodyColor: BLUE } });
  assert.equal(await outcome(page), 'shown');
  const blue = await viewerPicture(page);
  assert.ok(blue.all.blue > 20000 && blue.all.green === 0, JSON.stringify(blue.all));
  await page.evaluate(() => window.__viewer.dispose());
  assert.deepEqual(await testFrames(page, 10), { drawn: 0, asked: 0 });
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});

// A drawing context the browser takes away for good (lost and never given
// back) is not drawn on again: the viewer draws its model on a new one at
// once, and the still pictures are made by a new renderer.
test('a context taken away for good: the viewer and the still pictures draw on a new one', async () => {
  const { page, pageProblems } = await openPreview({});
  await page.evaluate(() => {
    // Every WebGL context the page makes, with its canvas.
    window.__contexts = [];
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      const c = get.call(this, kind, ...rest);
      if (c && /webgl/.test(kind) && !window.__contexts.includes(c)) window.__contexts.push(c);
      return c;
    };
  });
  await page.evaluate(countDrawing);
  await makeViewer(page);
  await show(page, { species: 'Tyrannosaurus', colors: { BodyColor: GREEN } });
  assert.equal(await outcome(page), 'shown');
  assert.ok((await viewerPicture(page)).all.green > 20000);
  await page.evaluate(() => {
    window.__oldCanvas = document.querySelector('#preview-box canvas');
    const gl = window.__oldCanvas.getContext('webgl2');
    window.__lose = gl.getExtension('WEBGL_lose_context');
    window.__lose.loseContext();
  });
  await until(page, () => {
    const canvas = document.querySelector('#preview-box canvas');
    return !!canvas && canvas !== window.__oldCanvas && !canvas.getContext('webgl2').isContextLost();
  });
  const mark = await page.evaluate(() => window.__drawn);
  await until(page, (m) => window.__drawn > m + 5, mark);
  const back = await viewerPicture(page);
  assert.ok(back.all.green > 20000, JSON.stringify(back.all));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#preview-box canvas').length), 1);

  // The still pictures: one made, its context taken away, the next one made
  // on a new context all the same.
  const first = await snapshot(page, { species: 'Tyrannosaurus', colors: { BodyColor: GREEN } });
  assert.ok((await measure(page, first.url)).all.green > 8000);
  await page.evaluate(() => {
    const still = window.__contexts.filter((c) => !c.canvas.isConnected && !c.isContextLost()).at(-1);
    window.__stillCanvas = still.canvas;
    still.getExtension('WEBGL_lose_context').loseContext();
  });
  await until(page, () => window.__stillCanvas.getContext('webgl2').isContextLost());
  const second = await snapshot(page, { species: 'Tyrannosaurus', colors: { BodyColor: GREEN } });
  assert.ok(second.url, JSON.stringify(second).slice(0, 200));
  assert.ok((await measure(page, second.url)).all.green > 8000);
  await page.evaluate(() => window.__viewer.dispose());
  assert.deepEqual(await pageProblems(), []);
  await h.closePage(page);
});

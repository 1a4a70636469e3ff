// The focus sweep's measures, shared by the page tests of every window: the
// width of a control's focus mark read from pictures of it, and what keeps
// the mark of each focusable control on a page from showing whole and
// standing out.
import assert from 'node:assert/strict';

// A picture of the area around `box` (8 px on each side), drawn after two
// frames with every transition run to its end. On a page whose fake clock is
// paused, the clock is run on by 50 ms for those frames.
export async function shot(page, box, { pausedClock = false } = {}) {
  const frames = page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (pausedClock) await page.clock.runFor(50);
  await frames;
  return (await page.screenshot({ clip: box, animations: 'disabled', caret: 'hide' })).toString('base64');
}

// How thick the focus mark is across each side of the control: a line is
// read through the middle and through the quarters of each side, from 8 px
// outside to 6 px inside, and its pixels' moves from their unfocused colour
// towards the outline colour give the mark's width there (a pixel the mark
// covers in full counts 1, one it covers in part less). The smallest width
// of the three lines is the side's. `pausedClock`: the page runs on a paused
// fake clock (see shot).
export async function focusMark(page, selector, { pausedClock = false } = {}) {
  await page.$eval(selector, (e) => e.scrollIntoView({ block: 'center', inline: 'center' }));
  await page.mouse.move(0, 0);
  const rect = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  assert.ok(rect.width > 0 && rect.height > 0, `${selector} is shown`);
  const box = {
    x: Math.floor(rect.x) - 8,
    y: Math.floor(rect.y) - 8,
    width: Math.ceil(rect.x + rect.width) - Math.floor(rect.x) + 16,
    height: Math.ceil(rect.y + rect.height) - Math.floor(rect.y) + 16,
  };
  await page.evaluate(() => document.activeElement?.blur());
  const before = await shot(page, box, { pausedClock });
  // A key press first: the focus that follows counts as the keyboard's.
  await page.keyboard.press('Shift');
  const focused = await page.$eval(selector, (e) => {
    e.focus();
    return e.matches(':focus-visible') ? getComputedStyle(e).outlineColor : null;
  });
  assert.ok(focused, `${selector} takes the keyboard focus`);
  const after = await shot(page, box, { pausedClock });
  return page.evaluate(
    async ({ before, after, colour, rect, box }) => {
      const read = async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, c.width, c.height);
      };
      const [u, f] = [await read(before), await read(after)];
      const a = colour.match(/\d+/g).slice(0, 3).map(Number);
      const px = (img, x, y) => {
        const i = (y * img.width + x) * 4;
        return [img.data[i], img.data[i + 1], img.data[i + 2]];
      };
      // How far a pixel moved towards the outline colour, in colour steps.
      const moved = (x, y) => {
        const p = px(u, x, y);
        const q = px(f, x, y);
        const toward = a.map((v, k) => v - p[k]);
        const len = Math.hypot(...toward);
        if (len < 60) return 0;
        return Math.max(0, toward.reduce((s, v, k) => s + v * (q[k] - p[k]), 0) / len);
      };
      // A line's mark width: each pixel counts by its move against the line's
      // largest (the vignette over the page darkens a mark, but evenly); a
      // largest move under 60 steps is no mark.
      const width = (line) => {
        const moves = line.map(([x, y]) => moved(x, y));
        const most = Math.max(...moves);
        return most < 60 ? 0 : moves.reduce((s, m) => s + m / most, 0);
      };
      const left = rect.x - box.x;
      const top = rect.y - box.y;
      const right = left + rect.width;
      const bottom = top + rect.height;
      const sides = {};
      const lines = {
        top: (s) => Array.from({ length: 14 }, (_, k) => [Math.floor(left + rect.width * s), Math.round(top) - 8 + k]),
        bottom: (s) => Array.from({ length: 14 }, (_, k) => [Math.floor(left + rect.width * s), Math.round(bottom) + 7 - k]),
        left: (s) => Array.from({ length: 14 }, (_, k) => [Math.round(left) - 8 + k, Math.floor(top + rect.height * s)]),
        right: (s) => Array.from({ length: 14 }, (_, k) => [Math.round(right) + 7 - k, Math.floor(top + rect.height * s)]),
      };
      for (const [side, line] of Object.entries(lines)) {
        const sums = [0.25, 0.5, 0.75].map((s) => width(line(s)));
        sides[side] = Math.round(Math.min(...sums) * 10) / 10;
      }
      return sides;
    },
    { before, after, colour: focused, rect, box },
  );
}

// Every control whose mark is not 1.5 to 2.6 px wide on each side, with
// its widths.
export function notWhole(found) {
  return Object.fromEntries(Object.entries(found).filter(([, sides]) => !Object.values(sides).every((w) => w >= 1.5 && w <= 2.6)));
}

// Every control of the shown page that takes the focus, focused in turn as the
// keyboard would: what keeps its mark from showing whole (no 2 px outline, its
// own clip, a clipping ancestor, or a scrolled area's edge the outline lies
// beyond) or from standing out (no colour of the mark, its outline or the ring
// in the gap, stands 3:1 against one of the colours of the control or of its
// ground), by control; with `swept`, also the names of the controls it
// focused. Colours are the computed ones: each background colour and gradient
// stop of the control and of its ancestors, laid over one another (pictures
// are left out).
export function markFaults({ swept = false } = {}) {
  const parse = (text) => {
    let m = /^rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:[,/]\s*([\d.]+))?\)$/.exec(text);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text);
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    return null;
  };
  const colours = (text) => (text.match(/rgba?\([^)]*\)|color\(srgb[^)]*\)/g) ?? []).map(parse).filter(Boolean);
  const over = (top, under) => [0, 1, 2].map((k) => top[k] * top[3] + under[k] * (1 - top[3])).concat(1);
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const x = v / 255;
      return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // The colours an element paints over `under`: its background colour, then
  // each stop of its gradients; only the darkest and the lightest are kept.
  const paint = (el, under) => {
    const s = getComputedStyle(el);
    const bg = parse(s.backgroundColor);
    let out = bg && bg[3] > 0 ? under.map((c) => over(bg, c)) : under;
    const stops = colours(s.backgroundImage).filter((c) => c[3] > 0);
    if (stops.length) out = [...out, ...stops.flatMap((st) => out.map((c) => over(st, c)))];
    out.sort((a, b) => luminance(a) - luminance(b));
    return out.length > 2 ? [out[0], out.at(-1)] : out;
  };
  const groundOf = (el) => {
    const chain = [];
    for (let a = el.parentElement; a; a = a.parentElement) chain.unshift(a);
    return chain.reduce((under, a) => paint(a, under), [[0, 0, 0, 1]]);
  };
  const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  // Each colour of `against` needs one colour of the mark at 3:1 or more.
  const weak = (mark, against) =>
    against.filter((c) => Math.max(...mark.map((m) => contrast(m, c))) < 3).map((c) => `${hex(c)} (${Math.max(...mark.map((m) => contrast(m, c))).toFixed(2)}:1)`);

  const cuts = {};
  const seen = [];
  const controls = document.querySelectorAll('button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])');
  for (const el of controls) {
    if (el.disabled || el.closest('[inert]') || !el.checkVisibility({ visibilityProperty: true })) continue;
    el.focus();
    if (document.activeElement !== el) continue;
    const s = getComputedStyle(el);
    const width = parseFloat(s.outlineWidth) || 0;
    const offset = parseFloat(s.outlineOffset) || 0;
    const r = el.getBoundingClientRect();
    const ring = { left: r.left - offset - width, top: r.top - offset - width, right: r.right + offset + width, bottom: r.bottom + offset + width };
    const found = [];
    if (!el.matches(':focus-visible') || s.outlineStyle !== 'solid' || width < 2) found.push(`outline ${s.outlineStyle} ${width}px`);
    // A clip of its own must keep the band of its outline (even-odd holes).
    if (s.clipPath !== 'none' && !s.clipPath.includes('evenodd')) found.push('its own clip-path');
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const as = getComputedStyle(a);
      const name = a.id ? `#${a.id}` : `${a.tagName.toLowerCase()}.${a.className}`;
      if (as.clipPath !== 'none' || as.maskImage !== 'none') found.push(`the clip of ${name}`);
      const x = as.overflowX !== 'visible';
      const y = as.overflowY !== 'visible';
      if (!x && !y) continue;
      const ar = a.getBoundingClientRect();
      const left = ar.left + a.clientLeft;
      const top = ar.top + a.clientTop;
      const sides = [];
      if (x && ring.left < left - 0.5) sides.push('left');
      if (x && ring.right > left + a.clientWidth + 0.5) sides.push('right');
      if (y && ring.top < top - 0.5) sides.push('top');
      if (y && ring.bottom > top + a.clientHeight + 0.5) sides.push('bottom');
      if (sides.length) found.push(`${sides.join(' ')} cut by ${name}`);
    }
    // The mark's colours: the outline, and a ring drawn in the gap by a
    // shadow with no offset and no blur.
    const mark = [parse(s.outlineColor)].filter(Boolean);
    for (const shadow of s.boxShadow.split(/,(?![^(]*\))/)) {
      const m = /^\s*(rgba?\([^)]*\)|color\(srgb[^)]*\)) 0px 0px 0px ([\d.]+)px\s*$/.exec(shadow);
      if (m && parseFloat(m[2]) > 0) mark.push(parse(m[1]));
    }
    const ground = groundOf(el);
    const opaque = mark.filter((c) => c[3] === 1);
    if (opaque.length < mark.length) found.push('a mark colour that is not opaque');
    const onControl = weak(opaque, paint(el, ground));
    const onGround = weak(opaque, ground);
    if (onControl.length) found.push(`the mark is faint on the control's ${onControl.join(', ')}`);
    if (onGround.length) found.push(`the mark is faint on the ground ${onGround.join(', ')}`);
    const key = el.id
      ? `#${el.id}`
      : `${el.tagName.toLowerCase()}${el.dataset.page ? `[data-page=${el.dataset.page}]` : ''} "${el.textContent.trim().slice(0, 24)}" in #${el.parentElement.closest('[id]')?.id}`;
    if (found.length) cuts[key] = found.join('; ');
    seen.push(key);
  }
  document.activeElement?.blur();
  return swept ? { cuts, swept: seen } : cuts;
}

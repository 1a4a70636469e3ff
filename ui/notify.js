// The toast window: stacks the notifications of each `notify` event in the
// chosen screen corner, chimes once, lets each toast run out and asks the back
// end to hide the window when the last one has gone.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const stack = document.getElementById('stack');

  const MAX = 4;
  const STAGGER_MS = 300;
  const LEAVE_MS = 330;
  const TAG = { system: 'Hệ thống', personal: 'Cá nhân', community: 'Cộng đồng' };

  const sound = window.idleAudio?.();

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function timeOf(createdAt) {
    let d = createdAt ? new Date(createdAt) : new Date();
    if (Number.isNaN(d.getTime())) d = new Date();
    return d.toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit' });
  }

  function tone(ctx, freq, at) {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0.0001, at);
    gain.gain.exponentialRampToValueAtTime(0.08, at + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.25);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(at);
    osc.stop(at + 0.3);
    sound.started(osc, gain);
  }

  function chime() {
    try {
      if (!sound || !(window.AudioContext || window.webkitAudioContext)) return;
      const audio = sound.context();
      const now = audio.currentTime;
      tone(audio, 880, now);
      tone(audio, 1320, now + 0.11);
    } catch {
      // Without an audio device the toasts show in silence.
    }
  }

  function hideWindow() {
    try {
      bridge?.invoke?.('notify_hide')?.catch?.(() => {});
    } catch {
      // A window left up is transparent and lets clicks through.
    }
  }

  function dismiss(toast) {
    if (!toast.isConnected || toast.classList.contains('out')) return;
    toast.classList.add('out');
    setTimeout(() => {
      toast.remove();
      if (!stack.children.length) hideWindow();
    }, LEAVE_MS);
  }

  function build(entry, payloadGame) {
    const kind = Object.hasOwn(TAG, entry.kind) ? entry.kind : 'community';
    const game = entry.game === undefined || entry.game === null || entry.game === '' ? payloadGame : entry.game;
    const isle = game === 'theisle';
    const toast = el('div', 'toast ' + kind + (isle ? ' isle' : ''));
    if (isle) toast.append(el('span', 'moss'), el('span', 'vine'));
    const head = el('div', 'head');
    head.append(el('span', 'tag', TAG[kind]), el('span', 'time', timeOf(entry.createdAt)));
    toast.append(head, el('div', 'title', entry.title == null ? '' : String(entry.title)));
    const text = entry.body == null ? '' : String(entry.body);
    if (text) toast.append(el('div', 'body', text));
    toast.append(el('div', 'bar'));
    return toast;
  }

  function show(entry, payloadGame, seconds, bottom) {
    const toast = build(entry && typeof entry === 'object' ? entry : {}, payloadGame);
    const ms = (seconds + (toast.classList.contains('personal') ? 4 : 0)) * 1000;
    toast.querySelector('.bar').style.animationDuration = ms + 'ms';
    if (bottom) stack.append(toast);
    else stack.prepend(toast);
    const staying = Array.from(stack.children).filter((t) => !t.classList.contains('out'));
    // The newest sit next to the corner: the last ones at the bottom, the first ones at the top.
    const surplus = bottom ? staying.slice(0, Math.max(0, staying.length - MAX)) : staying.slice(MAX);
    for (const t of surplus) dismiss(t);
    setTimeout(() => dismiss(toast), ms);
  }

  function onNotify(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    const items = Array.isArray(p.items) ? p.items : [];
    const seconds = clamp(typeof p.seconds === 'number' && Number.isFinite(p.seconds) ? p.seconds : 8, 3, 30);
    const sound = p.sound === undefined || p.sound === null ? true : p.sound === true;
    const corner = typeof p.corner === 'string' ? p.corner : 'top-right';
    const game = typeof p.game === 'string' ? p.game : '';
    const bottom = corner.startsWith('bottom');
    document.body.classList.toggle('bottom', bottom);
    document.body.classList.toggle('left', corner.endsWith('left'));
    if (sound && items.length) chime();
    items.forEach((entry, i) => setTimeout(() => show(entry, game, seconds, bottom), i * STAGGER_MS));
  }

  try {
    bridge?.listen?.('notify', (e) => onNotify(e?.payload))?.catch?.(() => {});
  } catch {
    // Without the bridge nothing ever shows.
  }
})();

// The radio page: one channel at a time of the community's walkie-talkie,
// push-to-talk through the global hotkey, the others' voices through a
// handheld-radio band. It keeps running while other pages show.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const invoke = (name, args) =>
    bridge && bridge.invoke ? bridge.invoke(name, args) : Promise.reject('host bridge unavailable');
  const listen = (event, handler) => {
    try {
      bridge?.listen?.(event, handler)?.catch?.(() => {});
    } catch {
      // A missing bridge never stops the page.
    }
  };
  const $ = (id) => document.getElementById(id);

  const REMOVED_TEXT = 'Mất sóng: Radio trong game hết pin hoặc không còn mang theo.';
  const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS']);

  const store = {
    get(key) {
      try {
        return window.localStorage.getItem(key);
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        window.localStorage.setItem(key, value);
      } catch {
        // A failing store is ignored.
      }
    },
  };

  const storedVolume = Number(store.get('radioVolume') ?? '100');
  let volume = Number.isFinite(storedVolume) ? storedVolume / 100 : 1;
  let room = null;
  let transmitting = false;
  // Each heard track's handheld band while on air: its nodes, its volume
  // and the media track they were made for.
  const voices = new Map();
  const sound = window.idleAudio(() => !!room || voices.size > 0);

  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const MIC_WORDS = {
    missing: 'Không tìm thấy micro. Hãy cắm micro để dùng bộ đàm.',
    refused: 'Hãy cho phép dùng micro để dùng bộ đàm.',
  };
  const micText = (e) => window.micText?.(e, MIC_WORDS) ?? 'Không mở được micro.';
  const errorLine = $('radio-error');

  const audio = () => sound.context();

  function beep(freq, ms = 60) {
    try {
      const c = audio();
      const osc = c.createOscillator();
      const gain = c.createGain();
      osc.frequency.value = freq;
      gain.gain.value = 0.08 * volume;
      osc.connect(gain);
      gain.connect(c.destination);
      osc.start();
      osc.stop(c.currentTime + ms / 1000);
      sound.started(osc, gain);
    } catch {
      // No audio device: no click.
    }
  }

  // ---- radio information -------------------------------------------------------

  // The information is the page's: the newest answer draws while it shows
  // (shown again, it is asked again).
  const infoLoads = window.answers.loads({ page: 'radio' });

  function refreshInfo() {
    return infoLoads.ask(() => invoke('radio_info')).then(
      (got) => {
        const info = got?.ok ? got.value : null;
        if (!info || typeof info !== 'object') return;
        if (info.enabled === false) {
          $('radio-state').textContent = 'Server chưa bật bộ đàm';
          return;
        }
        $('radio-state').textContent = info.game ? 'Đang trong ' + String(info.game).toUpperCase() : 'Mở game để dùng bộ đàm';
        const need = $('radio-need');
        const req = info.requiresItem && typeof info.requiresItem === 'object' ? info.requiresItem : null;
        need.hidden = !req;
        if (req) {
          const items = Array.isArray(req.items) ? req.items.join(' hoặc ') : '';
          need.textContent = `📻 Nhân vật phải mang ${items}${req.needsBattery ? ' còn pin' : ''} trong game (loot hoặc mua ở trader General Goods).`;
        }
        if (info.publicRange && typeof info.publicRange === 'object')
          $('radio-freq').placeholder = `Tần số ${info.publicRange.min}–${info.publicRange.max}`;
        const buttons = (Array.isArray(info.channels) ? info.channels : []).map((ch) => {
          const b = document.createElement('button');
          b.className = 'chip';
          b.textContent = `${ch.frequency} · ${ch.name}`;
          b.disabled = ch.allowed !== true;
          b.dataset.key = String(ch.frequency);
          b.addEventListener('click', () => join(ch.frequency));
          return b;
        });
        const channels = $('radio-channels');
        window.keepFocus(channels, () => channels.replaceChildren(...buttons));
      },
      () => {},
    );
  }

  // ---- the channel ---------------------------------------------------------------

  function offAir() {
    $('radio-on-air').hidden = true;
    $('nav-radio-live').hidden = true;
    $('radio-leave').hidden = true;
    $('radio-talking').textContent = '';
    for (const track of [...voices.keys()]) unplay(track);
    sound.settle();
  }

  function leave(withBeep) {
    if (!room) return;
    const r = room;
    // Forgotten first: the disconnection of a requested leave is no removal.
    room = null;
    try {
      Promise.resolve(r.disconnect()).catch(() => {});
    } catch {
      // Already gone.
    }
    offAir();
    if (withBeep) beep(500);
  }

  // A track no longer heard (unsubscribed, ended, the channel left): its
  // band taken out of the graph.
  function unplay(track) {
    const voice = voices.get(track);
    if (!voice) return;
    voices.delete(track);
    for (const n of voice.nodes) n.disconnect();
    sound.settle();
  }

  function play(track) {
    unplay(track);
    const c = audio();
    const el = track.attach();
    el.muted = true;
    const source = c.createMediaStreamSource(new MediaStream([track.mediaStreamTrack]));
    const high = c.createBiquadFilter();
    high.type = 'highpass';
    high.frequency.value = 300;
    const low = c.createBiquadFilter();
    low.type = 'lowpass';
    low.frequency.value = 3400;
    const gain = c.createGain();
    gain.gain.value = volume;
    source.connect(high);
    high.connect(low);
    low.connect(gain);
    gain.connect(c.destination);
    const media = track.mediaStreamTrack;
    voices.set(track, { nodes: [source, high, low, gain], gain, media });
    media?.addEventListener?.('ended', () => {
      if (voices.get(track)?.media === media) unplay(track);
    });
  }

  async function join(frequency) {
    errorLine.textContent = '';
    $('radio-state').textContent = 'Đang kiểm tra Radio của nhân vật…';
    leave(false);
    let reply;
    try {
      reply = await invoke('radio_join', { frequency: String(frequency) });
    } catch (e) {
      refreshInfo();
      errorLine.textContent = errorText(e);
      return;
    }
    refreshInfo();
    let r = null;
    try {
      audio();
      const { Room, RoomEvent, DisconnectReason } = await window.loadLivekit();
      const mic = $('radio-mic').value;
      r = new Room({
        adaptiveStream: false,
        audioCaptureDefaults: { deviceId: mic || undefined, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      });
      room = r;
      const mine = r;
      r.on(RoomEvent.TrackSubscribed, (track) => {
        if (track.kind === 'audio' && room === mine) play(track);
      });
      r.on(RoomEvent.TrackUnsubscribed, (track) => unplay(track));
      r.on(RoomEvent.ActiveSpeakersChanged, (speakers) => {
        const me = mine.localParticipant?.identity;
        const others = (speakers || []).filter((p) => p && p.identity !== me).map((p) => p.name || p.identity);
        $('radio-talking').textContent = others.length ? '🔊 ' + others.join(', ') : '';
      });
      r.on(RoomEvent.Disconnected, (reason) => {
        if (room !== mine) return;
        if (reason === DisconnectReason?.PARTICIPANT_REMOVED) errorLine.textContent = REMOVED_TEXT;
        // A room the server ended is forgotten: push-to-talk must not reach it.
        room = null;
        offAir();
      });
      await r.connect(reply.url, reply.token, { autoSubscribe: true });
      if (room !== mine) return;
      $('radio-current').textContent = String(reply.name ?? '');
      $('radio-callsign').textContent = String(reply.callsign ?? '');
      $('radio-on-air').hidden = false;
      $('nav-radio-live').hidden = false;
      $('radio-leave').hidden = false;
      beep(1200);
    } catch (e) {
      errorLine.textContent = errorText(e);
      if (room === r) room = null;
      sound.settle();
    }
  }

  async function transmit(on) {
    if (!room || on === transmitting) return;
    transmitting = on;
    document.querySelector('#radio-on-air .on-air')?.classList.toggle('tx', on);
    const switched = Promise.resolve().then(() => room.localParticipant.setMicrophoneEnabled(on));
    if (on) beep(1400, 50);
    else beep(900, 80);
    try {
      await switched;
    } catch (e) {
      errorLine.textContent = micText(e);
    }
  }

  // ---- microphones, volume, key ------------------------------------------------------

  async function loadMics() {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const t of stream.getTracks()) t.stop();
    } catch (e) {
      errorLine.textContent = micText(e);
    }
    try {
      const saved = store.get('radioMic') ?? '';
      const devices = await navigator.mediaDevices.enumerateDevices();
      const options = devices
        .filter((d) => d.kind === 'audioinput')
        .map((d) => new Option(d.label || 'Micro', d.deviceId, false, d.deviceId === saved));
      $('radio-mic').replaceChildren(...options);
    } catch {
      // No device list.
    }
  }

  $('radio-mic').addEventListener('change', (e) => {
    store.set('radioMic', e.target.value);
    if (room) Promise.resolve(room.switchActiveDevice('audioinput', e.target.value)).catch(() => {});
  });

  const slider = $('radio-volume');
  slider.value = String(Math.round(volume * 100));
  slider.addEventListener('input', () => {
    volume = Number(slider.value) / 100;
    store.set('radioVolume', String(slider.value));
    for (const voice of voices.values()) voice.gain.gain.value = volume;
  });

  function showKey() {
    return invoke('get_ptt_key').then((k) => String(k), () => 'CapsLock').then((k) => {
      $('radio-ptt').textContent = k;
    });
  }

  let choosing = false;
  $('radio-ptt').addEventListener('click', () => {
    if (choosing) return;
    choosing = true;
    $('radio-ptt').textContent = 'Bấm một phím…';
    const onKey = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (MODIFIERS.has(e.key) || /^(Control|Alt|Shift|Meta|OS)(Left|Right)$/.test(e.code)) return;
      window.removeEventListener('keydown', onKey, true);
      choosing = false;
      const parts = [];
      if (e.ctrlKey) parts.push('Control');
      if (e.altKey) parts.push('Alt');
      if (e.shiftKey) parts.push('Shift');
      parts.push(e.code);
      invoke('set_ptt_key', { key: parts.join('+') })
        .catch((err) => {
          errorLine.textContent = String(err);
        })
        .then(showKey);
    };
    window.addEventListener('keydown', onKey, true);
  });

  $('radio-tune').addEventListener('click', () => join($('radio-freq').value.trim()));
  $('radio-freq').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') join($('radio-freq').value.trim());
  });
  $('radio-leave').addEventListener('click', () => leave(true));

  listen('ptt', (e) => transmit(e?.payload === true));
  listen('state', (e) => {
    const s = e?.payload;
    if (!s || typeof s !== 'object') return;
    if (s.loggedIn === false || s.features?.radio === false) leave(false);
    if (s.features?.radio !== false) refreshInfo();
  });
  listen('login-complete', () => refreshInfo());
  // Shown, however it was reached: its information now, not at the next state.
  window.addEventListener('page-shown', (e) => {
    if (e.detail?.page === 'radio') refreshInfo();
  });

  showKey();
  loadMics().finally(refreshInfo);
})();

// Proximity voice of The Isle: one audio room per game server; every second
// the service says whom this member hears (and how loud) and whom this
// member's microphone may reach. The microphone goes through the page's own
// chain: volume, meter, dinosaur pitch and tone, and a gate (open mic or
// push-to-talk), into one fixed destination whose track is published.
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
  const body = document.body;

  const JOIN_SPACING_MS = 4000;
  const TICK_MS = 1000;
  const METER_MS = 50;
  const HANG_MS = 400;
  // The modes of the "voice-gate" processor.
  const GATE_SHUT = 0;
  const GATE_OPEN = 1;
  const GATE_BY_LEVEL = 2;
  const MOUSE_NAMES = { MouseMiddle: 'Chuột giữa', Mouse4: 'Chuột 4 (nút lùi)', Mouse5: 'Chuột 5 (nút tiến)' };
  const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS']);

  // ---- settings ------------------------------------------------------------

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
        window.localStorage.setItem(key, String(value));
      } catch {
        // A failing store is ignored.
      }
    },
  };
  const flag = (key, def) => (store.get(key) ?? def) === '1';
  const text = (key, def) => store.get(key) ?? def;
  const number = (key, def) => {
    const raw = store.get(key);
    const n = raw === null || raw === '' ? NaN : Number(raw);
    return Number.isFinite(n) ? n : def;
  };
  const S = {
    on: flag('voiceOn', '1'),
    mode: text('voiceMode', 'open'),
    level: text('voiceLevel', 'normal'),
    micGain: number('voiceMicGain', 100),
    gate: number('voiceGate', 25),
    ns: flag('voiceNs', '1'),
    ec: flag('voiceEc', '1'),
    agc: flag('voiceAgc', '0'),
    volume: number('voiceVolume', 100),
    beeps: flag('voiceBeeps', '1'),
    dino: flag('voiceDino', '1'),
    mic: text('voiceMic', ''),
    out: text('voiceOut', ''),
  };

  // ---- page state ----------------------------------------------------------

  let room = null;
  let joining = false;
  let lastJoin = 0;
  let muted = false;
  let held = false;
  let testing = false;
  let allowSent = '';
  let isleRunning = false;
  let semitones = 0;
  let stateText = '';

  let ctx = null;
  let destination = null;
  let chain = null;
  // The tones; the context also runs while the microphone chain is open.
  const sound = window.idleAudio(() => !!chain);
  let opening = 0;
  let gateOpen = false;
  let lastLoud = -Infinity;
  let meter = null;
  let workletLoad = null;

  const testEl = document.createElement('audio');
  testEl.autoplay = true;
  testEl.dataset.voiceTest = '1';
  body.append(testEl);

  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const MIC_WORDS = {
    missing: 'Không tìm thấy micro. Hãy cắm micro hoặc chọn micro khác rồi thử lại.',
    refused: 'Micro bị từ chối. Hãy cho phép dùng micro để dùng voice.',
  };
  const micText = (e) => window.micText?.(e, MIC_WORDS) ?? 'Không mở được micro.';
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const featureOn = () => window.featureOn?.('voice') ?? true;

  // ---- state line ------------------------------------------------------------

  function showState(textValue, error) {
    if (textValue !== undefined) stateText = textValue;
    $('voice-state').textContent = stateText;
    if (error !== undefined) $('voice-error').textContent = error;
    $('voice-live').hidden = !room;
    $('nav-voice-live').hidden = !room;
    const mic = $('voice-mic-state');
    if (muted) mic.textContent = '🔇 Mic tắt';
    else if (S.mode === 'ptt') mic.textContent = held ? '● Đang nói' : 'Giữ phím để nói';
    else mic.textContent = '● Mic đang mở';
    mic.classList.toggle('muted', muted || (S.mode === 'ptt' && !held));
  }

  // ---- audio -------------------------------------------------------------------

  function audio() {
    ctx = sound.context();
    destination ??= ctx.createMediaStreamDestination();
    return ctx;
  }

  function tone(freq) {
    if (!S.beeps) return;
    try {
      const c = audio();
      const osc = c.createOscillator();
      const gain = c.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.value = 0.06;
      osc.connect(gain);
      gain.connect(c.destination);
      osc.start();
      osc.stop(c.currentTime + 0.06);
      sound.started(osc, gain);
    } catch {
      // No audio device: no tone.
    }
  }

  function loadWorklet(c) {
    if (!workletLoad) {
      workletLoad = c.audioWorklet && typeof c.audioWorklet.addModule === 'function'
        ? c.audioWorklet.addModule('pitch-worklet.js').then(() => true, () => false)
        : Promise.resolve(false);
    }
    return workletLoad;
  }

  function route(el) {
    try {
      el.setSinkId?.(S.out || '')?.catch?.(() => {});
    } catch {
      // Routing failures are ignored.
    }
  }

  function applyDino() {
    const s = S.dino ? semitones : 0;
    if (chain) {
      const now = ctx.currentTime;
      chain.pitch?.parameters.get('ratio').setValueAtTime(2 ** (s / 12), now);
      chain.tone.gain.setValueAtTime(clamp(-1.2 * s, -6, 6) || 0, now);
    }
    const note = $('voice-pitch');
    if (!S.dino || Math.abs(semitones) <= 0.5) note.textContent = '';
    else if (semitones < 0) note.textContent = `(đang trầm ${Math.abs(semitones)} cung)`;
    else note.textContent = `(đang cao ${semitones} cung)`;
  }

  // Takes a chain apart whole: the microphone let go, every node out of the
  // graph and each processor told to end, so that nothing of it is left to
  // run on the audio thread.
  function takeApart(c) {
    for (const t of c.stream.getTracks()) t.stop();
    for (const node of c.nodes) {
      try {
        node.disconnect();
      } catch {
        // Never connected.
      }
      node.port?.postMessage({ end: true });
    }
    if (c.decides) c.gate.port.onmessage = null;
  }

  function closeMic() {
    opening++;
    if (meter !== null) clearInterval(meter);
    meter = null;
    if (chain) {
      takeApart(chain);
      chain = null;
    }
    gateOpen = false;
    const bar = $('voice-meter-bar');
    bar.style.width = '0%';
    bar.classList.remove('open');
    sound.settle();
  }

  // The chain is built on a context held running over the waits for the
  // stream and the pitch processor.
  async function openMic() {
    closeMic();
    const held = sound.hold();
    try {
      await buildMic();
    } finally {
      held.release();
    }
  }

  async function buildMic() {
    const mine = opening;
    const c = audio();
    const constraints = { noiseSuppression: S.ns, echoCancellation: S.ec, autoGainControl: S.agc };
    if (S.mic) constraints.deviceId = { exact: S.mic };
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: constraints });
    } catch (e) {
      throw new Error(micText(e));
    }
    const loaded = await loadWorklet(c);
    // The nodes made so far: a chain given up halfway is taken apart too.
    const built = { stream, nodes: [], decides: false };
    if (mine !== opening) {
      takeApart(built);
      return;
    }
    const made = (node) => {
      built.nodes.push(node);
      return node;
    };
    try {
      const source = made(c.createMediaStreamSource(stream));
      const gain = made(c.createGain());
      gain.gain.value = S.micGain / 100;
      const analyser = made(c.createAnalyser());
      analyser.fftSize = 1024;
      source.connect(gain);
      gain.connect(analyser);
      const toneFilter = made(c.createBiquadFilter());
      toneFilter.type = 'lowshelf';
      toneFilter.frequency.value = 220;
      let pitch = null;
      if (loaded) {
        try {
          pitch = made(new AudioWorkletNode(c, 'pitch-shift'));
        } catch {
          pitch = null;
        }
      }
      if (pitch) {
        gain.connect(pitch);
        pitch.connect(toneFilter);
      } else {
        gain.connect(toneFilter);
      }
      // The gate: the "voice-gate" processor where the worklet loaded, which
      // decides open mic itself from the level after the volume; otherwise a
      // gain that the meter's steps open and shut.
      let gate = null;
      if (loaded) {
        try {
          gate = made(
            new AudioWorkletNode(c, 'voice-gate', {
              numberOfInputs: 2,
              numberOfOutputs: 1,
              outputChannelCount: [1],
              parameterData: { mode: gateMode(), threshold: S.gate },
            }),
          );
        } catch {
          gate = null;
        }
      }
      const decides = !!gate;
      if (gate) {
        toneFilter.connect(gate, 0, 0);
        gain.connect(gate, 0, 1);
        const mine = gate;
        gate.port.onmessage = (e) => {
          if (chain?.gate !== mine) return;
          gateOpen = e.data?.open === true;
          $('voice-meter-bar').classList.toggle('open', gateOpen);
        };
      } else {
        gate = made(c.createGain());
        gate.gain.value = 0;
        toneFilter.connect(gate);
      }
      gate.connect(destination);
      chain = { ...built, source, gain, analyser, pitch, tone: toneFilter, gate, decides, buffer: new Float32Array(1024) };
    } catch (e) {
      takeApart(built);
      throw new Error(micText(e));
    }
    applyDino();
    gateOpen = false;
    meter = setInterval(meterStep, METER_MS);
    listDevices();
  }

  function meterStep() {
    if (!chain) return;
    chain.analyser.getFloatTimeDomainData(chain.buffer);
    let sum = 0;
    for (const v of chain.buffer) sum += v * v;
    const rms = Math.sqrt(sum / chain.buffer.length);
    const db = 20 * Math.log10(Math.max(rms, 1e-6));
    const level = clamp(((db + 60) / 60) * 100, 0, 100);
    if (level >= S.gate) lastLoud = Date.now();
    $('voice-meter-bar').style.width = level + '%';
    if (!chain.decides) applyGate();
  }

  function gateMode() {
    if (muted) return GATE_SHUT;
    if (S.mode === 'ptt') return held ? GATE_OPEN : GATE_SHUT;
    return GATE_BY_LEVEL;
  }

  // Gives the gate the mode and the threshold at once (the key's press and
  // release, the mute, the mode, the slider). The processor decides open mic
  // on the audio thread and tells the page when it opens or shuts. Without
  // it the meter's steps decide, a timer, which a hidden page (its window
  // minimized during a game) runs only about once a second.
  function applyGate() {
    if (!chain) return;
    if (chain.decides) {
      const now = ctx.currentTime;
      chain.gate.parameters.get('mode').setValueAtTime(gateMode(), now);
      chain.gate.parameters.get('threshold').setValueAtTime(S.gate, now);
      return;
    }
    const mode = gateMode();
    const want = mode === GATE_OPEN || (mode === GATE_BY_LEVEL && Date.now() - lastLoud < HANG_MS);
    if (want !== gateOpen) {
      gateOpen = want;
      chain.gate.gain.setTargetAtTime(want ? 1 : 0, ctx.currentTime, 0.01);
    }
    $('voice-meter-bar').classList.toggle('open', gateOpen);
  }

  function reopenMic() {
    if (!chain) return;
    openMic().catch((e) => showState(undefined, errorText(e)));
  }

  // ---- devices -------------------------------------------------------------------

  function fillDevices(select, devices, kind, fallback, stored) {
    const options = [new Option('Mặc định của Windows', '', false, !stored)];
    for (const d of devices) {
      if (d.kind !== kind || d.deviceId === 'default') continue;
      options.push(new Option(d.label || fallback, d.deviceId, false, d.deviceId === stored));
    }
    select.replaceChildren(...options);
    select.value = options.some((o) => o.value === stored) ? stored : '';
  }

  function listDevices() {
    try {
      navigator.mediaDevices
        .enumerateDevices()
        .then((devices) => {
          fillDevices($('voice-mic'), devices, 'audioinput', 'Micro', S.mic);
          fillDevices($('voice-out'), devices, 'audiooutput', 'Loa', S.out);
        })
        .catch(() => {});
    } catch {
      // Listing failures are ignored.
    }
  }

  // ---- the room --------------------------------------------------------------------

  function voiceElements() {
    return Array.from(document.querySelectorAll('audio[data-voice="1"], video[data-voice="1"]'));
  }

  function leave() {
    const r = room;
    room = null;
    allowSent = '';
    for (const el of voiceElements()) el.remove();
    let done = Promise.resolve();
    if (r) {
      try {
        done = Promise.resolve(r.disconnect()).catch(() => {});
      } catch {
        // Already gone.
      }
      tone(500);
    }
    if (!testing) closeMic();
    return done;
  }

  async function join() {
    joining = true;
    lastJoin = Date.now();
    let r = null;
    let failed = false;
    try {
      const reply = await invoke('voice_api', { method: 'POST', path: '/launcher/voice/join' });
      if (!chain) await openMic();
      const { Room, RoomEvent, Track } = await window.loadLivekit();
      r = new Room({ adaptiveStream: false });
      const mine = r;
      r.on(RoomEvent.TrackSubscribed, (track) => {
        if (track.kind !== 'audio') return;
        const el = track.attach();
        el.dataset.voice = '1';
        body.append(el);
        route(el);
      });
      r.on(RoomEvent.TrackUnsubscribed, (track) => {
        for (const el of track.detach()) el.remove();
      });
      r.on(RoomEvent.Disconnected, () => {
        if (failed) return;
        if (room === mine) room = null;
        allowSent = '';
        if (!testing && !room) closeMic();
        showState('Đã ngắt voice');
      });
      await r.connect(reply.url, reply.token, { autoSubscribe: false });
      await r.localParticipant.setTrackSubscriptionPermissions(false, []);
      await r.localParticipant.publishTrack(destination.stream.getAudioTracks()[0], {
        source: Track.Source.Microphone,
        dtx: true,
      });
      room = r;
      tone(1000);
      showState('Đang bật voice', '');
    } catch (e) {
      // A room that connected before the failure is not left behind: the
      // next try makes a new one.
      failed = true;
      if (r) {
        try {
          Promise.resolve(r.disconnect()).catch(() => {});
        } catch {
          // Never connected.
        }
      }
      if (!testing && !room) closeMic();
      showState('Chưa bật được voice', errorText(e));
    } finally {
      joining = false;
    }
  }

  function applyNear(near) {
    const hear = new Map();
    for (const h of Array.isArray(near?.hear) ? near.hear : []) hear.set(String(h?.id), Number(h?.volume));
    const allow = Array.isArray(near?.allow) ? near.allow.map(String) : [];
    // Compared as JSON: an identity with a comma in it cannot make two lists look alike.
    const allowText = JSON.stringify(allow);
    if (allowText !== allowSent) {
      allowSent = allowText;
      const sent = room.localParticipant.setTrackSubscriptionPermissions(
        false,
        allow.map((id) => ({ participantIdentity: id, allowAll: true })),
      );
      Promise.resolve(sent).catch(() => {});
    }
    for (const p of room.remoteParticipants.values()) {
      const volume = hear.get(String(p.identity));
      const heard = hear.has(String(p.identity));
      for (const pub of p.audioTrackPublications.values()) {
        if (heard && !pub.isSubscribed) pub.setSubscribed(true);
        else if (!heard && pub.isSubscribed) pub.setSubscribed(false);
      }
      if (heard) p.setVolume(Math.min(1, volume * (S.volume / 100)));
    }
    $('voice-near').textContent = hear.size ? `🔊 nghe thấy ${hear.size} người` : 'Không nghe thấy ai';
    $('voice-range').textContent = `Tiếng bạn vang khoảng ${near?.rangeM} m`;
    if (typeof near?.pitch === 'number' && near.pitch !== semitones) {
      semitones = near.pitch;
      applyDino();
    }
  }

  const eligible = () => S.on && isleRunning && featureOn() && !body.classList.contains('no-isle');

  async function tick() {
    if (!eligible()) {
      if (room) {
        await leave();
        showState('Voice đang tắt');
      }
      const waiting = S.on && featureOn() && !isleRunning;
      $('voice-wait').hidden = !waiting;
      if (waiting) showState('Chờ vào game');
      return;
    }
    $('voice-wait').hidden = true;
    if (!room) {
      if (!joining && Date.now() - lastJoin > JOIN_SPACING_MS) await join();
      return;
    }
    const current = room;
    try {
      const near = await invoke('voice_api', { method: 'GET', path: '/launcher/voice/near?level=' + S.level });
      if (room !== current) return;
      applyNear(near);
      showState('Đang bật voice', '');
    } catch (e) {
      if (room !== current) return;
      await leave();
      showState('Voice tạm ngắt', errorText(e));
    }
  }

  const runTick = () => tick().catch(() => {});

  // ---- the mic test -------------------------------------------------------------------

  async function startTest() {
    testing = true;
    $('voice-test').textContent = '⏹ Dừng nghe thử';
    try {
      if (!chain) await openMic();
      // Stopped while the microphone opened (the page left): nothing plays.
      if (!testing) return;
      testEl.srcObject = destination.stream;
      route(testEl);
      testEl.play?.()?.catch?.(() => {});
    } catch (e) {
      showState(undefined, errorText(e));
      stopTest();
    }
  }

  function stopTest() {
    testing = false;
    $('voice-test').textContent = '🎧 Nghe thử mic';
    testEl.srcObject = null;
    if (!room) closeMic();
  }

  // ---- controls ---------------------------------------------------------------------------

  function refreshControls() {
    $('voice-on').checked = S.on;
    for (const b of document.querySelectorAll('.voice-levels button[data-level]'))
      b.classList.toggle('active', b.dataset.level === S.level);
    for (const r of document.querySelectorAll('input[name="voice-mode"]')) r.checked = r.value === S.mode;
    $('voice-mic-gain').value = String(S.micGain);
    $('voice-mic-gain-text').textContent = S.micGain + '%';
    $('voice-gate').value = String(S.gate);
    $('voice-gate-text').textContent = String(S.gate);
    $('voice-meter-gate').style.left = S.gate + '%';
    $('voice-volume').value = String(S.volume);
    $('voice-volume-text').textContent = S.volume + '%';
    for (const [id, key] of [['voice-dino', 'dino'], ['voice-ns', 'ns'], ['voice-ec', 'ec'], ['voice-agc', 'agc'], ['voice-beeps', 'beeps']])
      $(id).checked = S[key];
    const ptt = S.mode === 'ptt';
    $('voice-gate-row').hidden = ptt;
    $('voice-meter-gate').hidden = ptt;
    $('voice-key-label').textContent = ptt ? 'Phím bấm để nói' : 'Phím tắt/bật mic';
    $('voice-key-hint').textContent = ptt
      ? 'Giữ phím để nói, thả ra là tắt. Phím một chữ (như V) sẽ không gõ được trong chat game khi launcher mở: nên dùng nút chuột phụ (chuột giữa, nút lùi/tiến bên hông) hoặc tổ hợp có Alt.'
      : 'Mic tự phát khi tiếng của bạn vượt vạch trắng trên thanh mức tiếng. Kéo ngưỡng lên nếu tiếng nền làm mic bật.';
  }

  $('voice-on').addEventListener('change', (e) => {
    S.on = e.target.checked;
    store.set('voiceOn', S.on ? '1' : '0');
    runTick();
  });
  for (const b of document.querySelectorAll('.voice-levels button[data-level]')) {
    b.addEventListener('click', () => {
      S.level = b.dataset.level;
      store.set('voiceLevel', S.level);
      refreshControls();
      runTick();
    });
  }
  for (const r of document.querySelectorAll('input[name="voice-mode"]')) {
    r.addEventListener('change', () => {
      if (!r.checked) return;
      S.mode = r.value;
      store.set('voiceMode', S.mode);
      held = false;
      muted = false;
      refreshControls();
      applyGate();
      showState();
    });
  }
  $('voice-mic-gain').addEventListener('input', (e) => {
    S.micGain = Math.round(Number(e.target.value));
    store.set('voiceMicGain', S.micGain);
    if (chain) chain.gain.gain.value = S.micGain / 100;
    $('voice-mic-gain-text').textContent = S.micGain + '%';
  });
  $('voice-gate').addEventListener('input', (e) => {
    S.gate = Number(e.target.value);
    store.set('voiceGate', S.gate);
    $('voice-gate-text').textContent = String(S.gate);
    $('voice-meter-gate').style.left = S.gate + '%';
    applyGate();
  });
  for (const [id, key, storeKey] of [['voice-ns', 'ns', 'voiceNs'], ['voice-ec', 'ec', 'voiceEc'], ['voice-agc', 'agc', 'voiceAgc']]) {
    $(id).addEventListener('change', (e) => {
      S[key] = e.target.checked;
      store.set(storeKey, S[key] ? '1' : '0');
      reopenMic();
    });
  }
  $('voice-mic').addEventListener('change', (e) => {
    S.mic = e.target.value;
    store.set('voiceMic', S.mic);
    reopenMic();
  });
  $('voice-out').addEventListener('change', (e) => {
    S.out = e.target.value;
    store.set('voiceOut', S.out);
    for (const el of [...voiceElements(), testEl]) route(el);
  });
  $('voice-volume').addEventListener('input', (e) => {
    S.volume = Math.round(Number(e.target.value));
    store.set('voiceVolume', S.volume);
    $('voice-volume-text').textContent = S.volume + '%';
  });
  $('voice-dino').addEventListener('change', (e) => {
    S.dino = e.target.checked;
    store.set('voiceDino', S.dino ? '1' : '0');
    applyDino();
  });
  $('voice-beeps').addEventListener('change', (e) => {
    S.beeps = e.target.checked;
    store.set('voiceBeeps', S.beeps ? '1' : '0');
  });
  $('voice-test').addEventListener('click', () => (testing ? stopTest() : startTest()));
  // The page left, however (another page, a sign-out, the game picker), or
  // the window hidden ends the test: nothing would be left to stop it with.
  window.addEventListener('page-left', (e) => {
    if (e.detail?.page === 'voice' && testing) stopTest();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && testing) stopTest();
  });

  // ---- the voice key ------------------------------------------------------------------------

  function showKey() {
    return invoke('get_voice_key').then((k) => String(k), () => 'Alt+V').then((k) => {
      $('voice-key').textContent = MOUSE_NAMES[k] ?? k;
    });
  }

  let choosing = false;
  function chooseKey() {
    if (choosing) return;
    choosing = true;
    $('voice-key').textContent = 'Bấm một phím hoặc nút chuột…';
    const finish = (keyText) => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onMouse, true);
      choosing = false;
      $('voice-error').textContent = '';
      invoke('set_voice_key', { key: keyText })
        .catch((err) => {
          $('voice-error').textContent = String(err);
        })
        .then(showKey);
    };
    const onKey = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (MODIFIERS.has(e.key) || /^(Control|Alt|Shift|Meta|OS)(Left|Right)$/.test(e.code)) return;
      const parts = [];
      if (e.ctrlKey) parts.push('Control');
      if (e.altKey) parts.push('Alt');
      if (e.shiftKey) parts.push('Shift');
      parts.push(e.code);
      finish(parts.join('+'));
    };
    const onMouse = (e) => {
      const name = { 1: 'MouseMiddle', 3: 'Mouse4', 4: 'Mouse5' }[e.button];
      if (!name) return;
      e.preventDefault();
      e.stopPropagation();
      finish(name);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onMouse, true);
  }
  $('voice-key').addEventListener('click', chooseKey);
  // The side mouse buttons never navigate the page.
  window.addEventListener('mouseup', (e) => {
    if (e.button === 3 || e.button === 4) e.preventDefault();
  });

  listen('voice-key', (e) => {
    const pressed = e?.payload !== false;
    if (S.mode === 'ptt') {
      if (pressed !== held) tone(pressed ? 1200 : 800);
      held = pressed;
    } else if (pressed) {
      muted = !muted;
      tone(muted ? 500 : 1200);
    }
    applyGate();
    showState();
  });

  // ---- game state ------------------------------------------------------------------------------

  function takeState(s) {
    if (!s || typeof s !== 'object') return;
    isleRunning = s.selectedGame === 'theisle' && s.gameRunning === true;
    if (s.loggedIn === false && room) leave();
  }
  listen('state', (e) => takeState(e?.payload));

  try {
    navigator.mediaDevices?.addEventListener?.('devicechange', listDevices);
  } catch {
    // No device notices.
  }

  refreshControls();
  applyDino();
  showState('Voice đang tắt');
  showKey();
  listDevices();
  invoke('get_state').then(takeState, () => {});
  setInterval(runTick, TICK_MS);
})();

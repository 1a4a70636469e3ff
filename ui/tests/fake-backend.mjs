// A scriptable stand-in for the window shell's host bridge, for the page
// tests. It gives every page the same global object the shell injects,
// `window.__ZORVIK__`, with the same contract:
//
//   invoke(name, args?)            -> Promise of the answer; rejects with the error text
//   listen(event, handler)         -> Promise of an unlisten function; handler({event, id, payload})
//   emitTo(label, event, payload?) -> Promise (recorded; delivered to nothing here)
//   currentWindow()                -> {label, minimize, toggleMaximize, close, requestUserAttention}
//   softwareDrawing                -> false unless the test gives the word (see the constructor)
//   opener.*, globalShortcut.*     -> every call refused
//
// On the test side (Node), a FakeBackend answers each command by name, records
// every call in order and pushes events into the page:
//
//   const backend = new FakeBackend();
//   backend.answer('get_state', snapshot);            // fixed answer
//   backend.on('select_game', ({ key }) => ({ ... })); // computed answer (may return a Promise)
//   backend.fail('server_status', 'network error: x'); // rejection with that text
//   const gate = backend.hold('rules_get', (args) => args.game === 'scum');
//   gate.waiting, gate.release()                      // answers held until let go, see there
//   backend.answer('skin_asset', new Uint8Array(...)); // bytes: the page gets a Uint8Array
//   await backend.attach(page);                        // before page.goto
//   backend.calls, backend.callsTo('select_game')      // [{ name, args, window }]
//   await backend.emit('state', snapshot);              // an event to the page
//   await backend.emitBurst('state', 200, (i) => ({ ... })); // many at once, see there
//
// A command with no answer is refused as the dispatcher refuses an unknown
// name: "Command <name> not found".

// Per page: the calls whose handler has not answered yet (a test may hold one
// on purpose).
const held = new WeakMap();

// How many of `page`'s calls wait on their handler right now.
export function heldCalls(page) {
  return held.get(page) ?? 0;
}

export class FakeBackend {
  // softwareDrawing: what the bridge tells the page (`__ZORVIK__.softwareDrawing`):
  // false, as the Windows program's bridge says, unless a test gives the
  // Linux shell's word that the page is drawn without a GPU.
  constructor({ label = 'main', softwareDrawing = false } = {}) {
    this.label = label;
    this.softwareDrawing = softwareDrawing;
    this.handlers = new Map();
    this.calls = [];
    this.pages = [];
  }

  answer(name, value) {
    this.handlers.set(name, () => structuredClone(value));
    return this;
  }

  on(name, fn) {
    this.handlers.set(name, fn);
    return this;
  }

  fail(name, text) {
    this.handlers.set(name, () => {
      throw new CommandError(text);
    });
    return this;
  }

  // Holds the answers to the calls of `name` whose arguments `when` takes
  // (every call by default): each answer (or failure) is worked out when its
  // call comes, by the handler `name` has now, and reaches the page only when
  // the test lets it go. A call `when` refuses is answered at once. Returns
  // the gate: `waiting`, the held calls in order ({ args }), and
  // `release(i = 0)`, which lets the i-th of them go.
  hold(name, when = () => true) {
    const handler = this.handlers.get(name);
    const work = (args) => {
      if (!handler) throw new CommandError(`Command ${name} not found`);
      return handler(args);
    };
    const waiting = [];
    this.handlers.set(name, (args) => {
      if (!when(args)) return work(args);
      let outcome;
      try {
        outcome = Promise.resolve(work(args));
      } catch (e) {
        outcome = Promise.reject(e);
      }
      // A failure waits for its release without counting as unhandled.
      outcome.catch(() => {});
      return new Promise((resolve) => waiting.push({ args, go: () => resolve(outcome) }));
    });
    return {
      waiting,
      release(i = 0) {
        const [call] = waiting.splice(i, 1);
        if (!call) throw new Error(`no held call of ${name} at ${i}`);
        call.go();
      },
    };
  }

  callsTo(name) {
    return this.calls.filter((c) => c.name === name);
  }

  clearCalls() {
    this.calls.length = 0;
  }

  async attach(page) {
    this.pages.push(page);
    await page.exposeBinding('__fakeBackendCall', async (source, message) => {
      held.set(source.page, heldCalls(source.page) + 1);
      try {
        return await this.#handle(message);
      } finally {
        held.set(source.page, heldCalls(source.page) - 1);
      }
    });
    await page.addInitScript(installFakeBridge, { label: this.label, softwareDrawing: this.softwareDrawing });
  }

  // Sends an event to every attached page, as the back end's emit does.
  async emit(event, payload) {
    for (const page of this.pages) {
      await page.evaluate(([e, p]) => window.__fakeBackendDeliver(e, p), [event, payload === undefined ? null : payload]);
    }
  }

  // Sends `count` events named `event` in one go, as a busy back end's
  // messages queue up in a page: all are queued before the page handles the
  // first, and each is handled in a task of its own, in order. `make(i, arg)`
  // runs in the page and gives the i-th payload (i from 0), so that large
  // payloads need not cross the test's connection. Returns once they are
  // queued, not handled.
  async emitBurst(event, count, make, arg) {
    const queue = `(([event, count, arg]) => {
      const make = (${make.toString()});
      const channel = new MessageChannel();
      (window.__fakeBackendBursts ??= []).push(channel);
      channel.port1.onmessage = (m) => window.__fakeBackendDeliver(event, make(m.data, arg));
      for (let i = 0; i < count; i++) channel.port2.postMessage(i);
    })`;
    for (const page of this.pages) await page.evaluate(`${queue}(${JSON.stringify([event, count, arg ?? null])})`);
  }

  // One command call of window `window`, recorded, and its answer as the
  // shell's bridge sends it: {ok, value}, {ok, bytes} or {ok: false, error}.
  async answerCall(name, args, window = this.label) {
    this.calls.push({ name, args, window });
    const handler = this.handlers.get(name);
    if (!handler) return { ok: false, error: `Command ${name} not found` };
    try {
      const value = await handler(args ?? {});
      // Bytes travel as the shell's bridge carries them: Base64 beside "ok".
      if (value instanceof Uint8Array) return { ok: true, bytes: Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString('base64') };
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, error: e instanceof CommandError ? e.text : String(e?.message ?? e) };
    }
  }

  async #handle(message) {
    const { kind } = message;
    if (kind === 'invoke') return this.answerCall(message.name, message.args);
    if (kind === 'window' || kind === 'emit_to') {
      this.calls.push({ name: kind === 'window' ? `window:${message.op}` : 'emit_to', args: message, window: this.label });
      return { ok: true, value: null };
    }
    return { ok: false, error: 'not allowed' };
  }
}

export class CommandError extends Error {
  constructor(text) {
    super(text);
    this.text = text;
  }
}

// Runs in the page before any of its scripts.
function installFakeBridge({ label, softwareDrawing }) {
  if (window.__ZORVIK__) return;
  // Calls in flight, for the tests' settle(): a call counts from the page's
  // invoke until its answer has reached the page.
  let pending = 0;
  Object.defineProperty(window, '__fakeBackendPending', { get: () => pending });
  const post = (message) => {
    pending++;
    return window.__fakeBackendCall(message).then(
      (answer) => {
        pending--;
        if (answer.ok && typeof answer.bytes === 'string') return Uint8Array.from(atob(answer.bytes), (c) => c.charCodeAt(0));
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (e) => {
        pending--;
        throw e;
      },
    );
  };
  const listeners = new Map();
  let nextId = 1;
  Object.defineProperty(window, '__fakeBackendDeliver', {
    value(event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const [id, handler] of Array.from(handlers)) {
        try {
          handler({ event, id, payload });
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      }
    },
  });
  const windowOp = (op, value) => post({ kind: 'window', op, value: value === undefined ? null : value });
  const current = Object.freeze({
    label,
    minimize: () => windowOp('minimize'),
    toggleMaximize: () => windowOp('toggle_maximize'),
    close: () => windowOp('close'),
    requestUserAttention: (kind) => windowOp('request_user_attention', kind),
  });
  const refused = () => Promise.reject('not allowed');
  const bridge = Object.freeze({
    invoke: (name, args) => post({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args }),
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler');
      const id = nextId++;
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Map());
      listeners.get(key).set(id, handler);
      return Promise.resolve(() => listeners.get(key)?.delete(id));
    },
    emitTo: (target, event, payload) =>
      post({ kind: 'emit_to', target: String(target), event: String(event), payload: payload === undefined ? null : payload }),
    currentWindow: () => current,
    softwareDrawing,
    opener: Object.freeze({ openUrl: refused, openPath: refused, revealItemInDir: refused }),
    globalShortcut: Object.freeze({ register: refused, unregister: refused, unregisterAll: refused, isRegistered: refused }),
  });
  Object.defineProperty(window, '__ZORVIK__', { value: bridge, writable: false, configurable: false });
}

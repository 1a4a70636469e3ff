// The host bridge every page of the five windows gets before its own scripts
// run. It is the only way a page reaches the back end, the other windows and
// its own window:
//
//   __ZORVIK__.invoke(name, args?)           -> Promise of the command's JSON
//                                               answer (a Uint8Array for a
//                                               command answering bytes);
//                                               rejects with its text
//   __ZORVIK__.listen(event, handler)        -> Promise of an unlisten function;
//                                               handler({event, payload})
//   __ZORVIK__.emitTo(label, event, payload?) -> Promise; the event reaches the
//                                               pages of window `label` only
//   __ZORVIK__.currentWindow()               -> {label, minimize(),
//                                               toggleMaximize(), close(),
//                                               requestUserAttention(kind)}
//                                               (each returns a Promise)
//   __ZORVIK__.softwareDrawing               -> true when the shell knows the
//                                               pages are drawn without a GPU
//                                               (each frame costs the
//                                               processor), else false
//   __ZORVIK__.opener, __ZORVIK__.globalShortcut: present, every call refused.
//
// Drag region: a primary-button press on an element that itself carries the
// attribute `data-drag-region` starts moving the window; a double press
// toggles maximize. Its children (buttons in a title bar) are not drag areas
// unless they carry the attribute too.
(() => {
  'use strict';
  if (window.__ZORVIK__) return;
  // WebKit: a script message channel that answers each message (the answer
  // is tied to its message, and so to the document that sent it). WebView2:
  // the web view's message port; each message carries an id and the identity
  // of its document, and the host answers it with a message
  // {kind: 'answer', id, doc, reply} and sends events as
  // {kind: 'event', event, payload}. The ids start from 1 in every document
  // of a view, so an answer is taken only with this document's identity: one
  // the host sends late for a document this view had before (its page loaded
  // again meanwhile) settles nothing here.
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvik;
  const port = !channel && window.chrome && window.chrome.webview;
  const waiting = new Map();
  let nextCall = 1;
  const documentId = port ? (() => {
    const words = new Uint32Array(4);
    crypto.getRandomValues(words);
    return Array.from(words, (w) => w.toString(16).padStart(8, '0')).join('');
  })() : '';

  function bytesOf(base64) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(base64);
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function settle(answer) {
    // A command that answers raw bytes (skin_asset) sends them as Base64.
    if (answer.ok && typeof answer.bytes === 'string') return bytesOf(answer.bytes);
    if (answer.ok) return answer.value === undefined ? null : answer.value;
    throw answer.error;
  }

  function post(message) {
    if (!channel && !port) return Promise.reject('host bridge unavailable');
    if (port) message = Object.assign({ id: nextCall++, doc: documentId }, message);
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (channel) return channel.postMessage(text).then((reply) => settle(JSON.parse(reply)));
    return new Promise((resolve, reject) => {
      waiting.set(message.id, { resolve, reject });
      port.postMessage(text);
    }).then(settle);
  }

  const listeners = new Map();
  let nextListener = 1;
  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  function windowOp(op, value) {
    return post({ kind: 'window', op, value: value === undefined ? null : value });
  }
  const label = __ZORVIK_WINDOW_LABEL__;  // filled in per window by the shell
  const softwareDrawing = __ZORVIK_SOFTWARE_DRAWING__;  // and this by the shell too
  const current = Object.freeze({
    label,
    minimize: () => windowOp('minimize'),
    toggleMaximize: () => windowOp('toggle_maximize'),
    close: () => windowOp('close'),
    requestUserAttention: (kind) => windowOp('request_user_attention', kind === undefined ? null : kind),
  });

  function plugin(module, op) {
    return (...args) => post({ kind: 'plugin', module, op, args });
  }

  const bridge = Object.freeze({
    invoke(name, args) {
      return post({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler');
      const id = nextListener++;
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Map());
      listeners.get(key).set(id, handler);
      return Promise.resolve(() => {
        const set = listeners.get(key);
        if (set) set.delete(id);
      });
    },
    emitTo(target, event, payload) {
      return post({ kind: 'event', op: 'emit_to', target: String(target), event: String(event),
                    payload: payload === undefined ? null : payload });
    },
    currentWindow() {
      return current;
    },
    softwareDrawing,
    opener: Object.freeze({ openUrl: plugin('opener', 'open_url'), openPath: plugin('opener', 'open_path'),
                            revealItemInDir: plugin('opener', 'reveal_item_in_dir') }),
    globalShortcut: Object.freeze({ register: plugin('global-shortcut', 'register'),
                                    unregister: plugin('global-shortcut', 'unregister'),
                                    unregisterAll: plugin('global-shortcut', 'unregister_all'),
                                    isRegistered: plugin('global-shortcut', 'is_registered') }),
  });

  if (port) {
    port.addEventListener('message', (e) => {
      const data = e.data;
      if (!data || typeof data !== 'object') return;
      if (data.kind === 'answer') {
        if (data.doc !== documentId) return;
        const call = waiting.get(data.id);
        if (!call) return;
        waiting.delete(data.id);
        call.resolve(data.reply);
      } else if (data.kind === 'event') {
        dispatch(String(data.event), data.payload === undefined ? null : data.payload);
      }
    });
  }

  Object.defineProperty(window, '__ZORVIK__', { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, '__ZORVIK_DISPATCH__', { value: dispatch, writable: false, configurable: false });

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    if (e.detail === 2) windowOp('internal_toggle_maximize').catch(() => {});
    else windowOp('start_dragging').catch(() => {});
  }, true);
})();

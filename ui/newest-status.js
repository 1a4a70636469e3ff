// The mod status drawn once per frame, newest only. During a long sync the
// back end sends a whole status (every row of the list) per download, a few
// milliseconds apart, and drawing one of a long list takes far longer than
// that: drawn in the event listener, the draws would queue up ahead of every
// command answer and click. Here a listener only keeps the newest status, and
// one draw per frame shows it.
//
// requestAnimationFrame rather than a zero timeout: a timeout draws every
// status that arrives after the previous draw ended, several per painted
// frame when statuses come faster than frames, where a frame draws once what
// will be painted. A hidden window runs no frames: its newest status waits
// and is drawn when the window is shown (the visibility change draws it at
// once, should the engine have dropped the frame asked for while hidden).
//
//   const view = window.zorvikNewestStatus(draw);
//   view.offer(status)        a status event: drawn at the next frame
//   view.offerFirst(status)   the start-up answer: drawn unless an event came
//                             first (a status's event is sent before any
//                             answer that holds it, so an event that came
//                             first is as new as the answer or newer)
//   view.after(key, fn)       fn now when nothing waits, else right after the
//                             waiting status is drawn (the last fn per key)
(() => {
  'use strict';

  window.zorvikNewestStatus = (draw) => {
    let waiting = null;
    let frame = 0;
    let eventSeen = false;
    const afterDraw = new Map();

    function flush() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      if (!waiting) return;
      const status = waiting.status;
      waiting = null;
      const then = [...afterDraw.values()];
      afterDraw.clear();
      try {
        draw(status);
      } finally {
        for (const fn of then) fn();
      }
    }

    function schedule(status) {
      waiting = { status };
      // A newer status makes what came before it stale.
      afterDraw.clear();
      if (!frame) frame = requestAnimationFrame(flush);
    }

    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) flush();
    });

    return {
      offer(status) {
        if (!status || typeof status !== 'object') return;
        eventSeen = true;
        schedule(status);
      },
      offerFirst(status) {
        if (status && typeof status === 'object' && !eventSeen) schedule(status);
      },
      after(key, fn) {
        if (!waiting) {
          fn();
          return;
        }
        afterDraw.delete(key);
        afterDraw.set(key, fn);
      },
    };
  };
})();

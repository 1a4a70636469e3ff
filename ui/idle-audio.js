// The audio context of a page's short sounds (beeps, rings, chimes), running
// only while it is heard: a running context renders on the audio thread,
// silence included, for as long as it runs, also behind a hidden window.
// Each page makes one with `busy`, which says whether something else of the
// page still plays through the context (a call's or a channel's audio, a
// microphone chain) and so keeps it running. What is built on the context
// over a wait (a microphone chain waiting for its stream) holds it running
// until it is built: a sound that ends meanwhile never suspends it.
(() => {
  'use strict';

  window.idleAudio = function idleAudio(busy = () => false) {
    let ctx = null;
    let playing = 0;
    let resting = false;
    let holding = 0;

    // The context, made on first use and running again when it rested.
    function context() {
      if (!ctx) {
        const Ctx = window.AudioContext || window.webkitAudioContext;
        ctx = new Ctx();
      }
      if (resting || (ctx.state !== undefined && ctx.state !== 'running')) {
        resting = false;
        Promise.resolve(ctx.resume?.()).catch(() => {});
      }
      return ctx;
    }

    // Suspends the context when no sound plays and nothing else needs it.
    function settle() {
      if (!ctx || resting || playing > 0 || holding > 0 || busy()) return;
      resting = true;
      Promise.resolve(ctx.suspend?.()).catch(() => {});
    }

    // A source that has been started (with its stop set): when it has ended
    // it and the nodes that carried only it are taken out of the graph, and
    // the context rests once nothing plays.
    function started(source, ...nodes) {
      playing++;
      source.onended = () => {
        playing--;
        for (const n of [source, ...nodes]) {
          try {
            n.disconnect();
          } catch {
            // Already out of the graph.
          }
        }
        settle();
      };
    }

    // The context, running, held so until `release` (once) says that what
    // was being built on it is built or given up.
    function hold() {
      const c = context();
      holding++;
      let held = true;
      return {
        context: c,
        release() {
          if (!held) return;
          held = false;
          holding--;
          settle();
        },
      };
    }

    return { context, started, settle, hold };
  };
})();

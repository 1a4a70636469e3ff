// The main window's background: SCUM's world clip behind the launcher while
// SCUM is shown and motion is welcome; the still art otherwise.
(() => {
  'use strict';

  const bridge = window.__ZORVIK__;
  const body = document.body;
  const video = document.getElementById('bg-video');
  const reduced = window.matchMedia('(prefers-reduced-motion: reduce)');
  let clip = null;
  let asking = null;
  let failed = false;

  video.addEventListener('error', () => {
    failed = true;
    body.classList.remove('bg-clip');
  });

  function clipAddress() {
    if (clip) return Promise.resolve(clip);
    if (!asking) {
      asking = Promise.resolve()
        .then(() => bridge.invoke('api_base'))
        .then((base) => {
          clip = String(base).replace(/\/$/, '') + '/games/scum/scum-v-world.mp4';
          return clip;
        })
        .finally(() => {
          asking = null;
        });
    }
    return asking;
  }

  async function run() {
    const scum = body.dataset.game === 'scum';
    body.classList.toggle('bg-clip', scum && !reduced.matches && !failed);
    if (!scum || reduced.matches || failed) {
      video.pause();
      return;
    }
    let address;
    try {
      address = await clipAddress();
    } catch {
      return;
    }
    if (body.dataset.game !== 'scum' || reduced.matches || failed) return;
    if (video.getAttribute('src') !== address) video.src = address;
    video.play()?.catch?.(() => {});
  }

  new MutationObserver(run).observe(body, { attributes: true, attributeFilter: ['data-game'] });
  reduced.addEventListener('change', run);
  run();
})();

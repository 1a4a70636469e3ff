// The island picture gallery of the play page (The Isle): six pictures shown
// one after another with a cross-fade, and a dot per picture to pick one.
(() => {
  'use strict';

  const card = document.getElementById('isle-gallery');
  if (!card) return;
  const frame = card.querySelector('.ig-frame');
  const dots = card.querySelector('.ig-dots');
  const pictures = Array.from(frame.querySelectorAll('img'));
  const buttons = [];
  let current = 0;

  function show(i) {
    current = ((i % pictures.length) + pictures.length) % pictures.length;
    pictures.forEach((p, n) => p.classList.toggle('on', n === current));
    buttons.forEach((b, n) => b.classList.toggle('on', n === current));
  }

  pictures.forEach((_, n) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('aria-label', `Ảnh ${n + 1}`);
    b.addEventListener('click', () => show(n));
    buttons.push(b);
    dots.append(b);
  });
  show(0);
  // The card belongs to The Isle's launcher alone.
  const follow = () => {
    card.hidden = document.body.dataset.game !== 'theisle';
  };
  new MutationObserver(follow).observe(document.body, { attributes: true, attributeFilter: ['data-game'] });
  follow();

  const still = () => !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  setInterval(() => {
    if (still() || document.hidden || !frame.getClientRects().length) return;
    show(current + 1);
  }, 7000);
})();

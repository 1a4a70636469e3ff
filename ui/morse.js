// Morse code of the phone: the code table, Vietnamese text folded to plain
// letters, a whole text encoded and its keying length in dot units.
(() => {
  'use strict';

  const TABLE = Object.freeze({
    A: '.-', B: '-...', C: '-.-.', D: '-..', E: '.', F: '..-.', G: '--.', H: '....', I: '..', J: '.---',
    K: '-.-', L: '.-..', M: '--', N: '-.', O: '---', P: '.--.', Q: '--.-', R: '.-.', S: '...', T: '-',
    U: '..-', V: '...-', W: '.--', X: '-..-', Y: '-.--', Z: '--..',
    0: '-----', 1: '.----', 2: '..---', 3: '...--', 4: '....-', 5: '.....', 6: '-....', 7: '--...', 8: '---..', 9: '----.',
    '.': '.-.-.-', ',': '--..--', '?': '..--..', '!': '-.-.--', '/': '-..-.', '(': '-.--.', ')': '-.--.-',
    '&': '.-...', ':': '---...', ';': '-.-.-.', '=': '-...-', '+': '.-.-.', '-': '-....-', _: '..--.-',
    '"': '.-..-.', $: '...-..-', "'": '.----.', '@': '.--.-.',
  });

  function plain(text) {
    return String(text)
      .normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/đ/g, 'd')
      .replace(/Đ/g, 'D')
      .toUpperCase();
  }

  function code(ch) {
    if (/\s/.test(ch)) return ' ';
    const folded = plain(ch);
    return Object.hasOwn(TABLE, folded) ? TABLE[folded] : '';
  }

  function encode(text) {
    return plain(text)
      .split(/\s+/)
      .map((word) =>
        Array.from(word)
          .map((c) => (Object.hasOwn(TABLE, c) ? TABLE[c] : ''))
          .filter(Boolean)
          .join(' '),
      )
      .filter(Boolean)
      .join(' / ');
  }

  // Dot 1, dash 3, gaps 1 inside a letter, 3 between letters and 7 between
  // words; each element counted with the one-unit gap after it.
  function units(encoded) {
    let n = 0;
    String(encoded).split(' / ').forEach((word, i) => {
      if (i) n += 6;
      for (const c of word) n += c === '.' ? 2 : c === '-' ? 4 : c === ' ' ? 2 : 0;
    });
    return n;
  }

  globalThis.Morse = Object.freeze({ TABLE, plain, code, encode, units });
})();

// Morse code of the phone, run in Node: the table, the folding of Vietnamese
// letters, encoding whole texts and their length in dot units.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../morse.js', import.meta.url), 'utf8');
const context = vm.createContext({});
vm.runInContext(source, context);
const Morse = context.Morse;

test('the table: 26 letters, 10 digits and 18 signs', () => {
  assert.equal(Object.keys(Morse.TABLE).length, 54);
  const some = { A: '.-', J: '.---', Q: '--.-', Y: '-.--', Z: '--..', 0: '-----', 5: '.....', 9: '----.', '.': '.-.-.-', '@': '.--.-.', $: '...-..-', "'": '.----.', '"': '.-..-.', _: '..--.-', ')': '-.--.-' };
  for (const [ch, c] of Object.entries(some)) assert.equal(Morse.TABLE[ch], c, ch);
  assert.ok(Object.isFrozen(Morse.TABLE));
});

test('encode and units: the rows of the table', () => {
  const rows = [
    ['SOS', '... --- ...', 28],
    ['Đã tới!', '-.. .- / - --- .. -.-.--', 68],
    ['Xin chào', '-..- .. -. / -.-. .... .- ---', 76],
    ['a  b', '.- / -...', 22],
    ['  \t ', '', 0],
    ['😀', '', 0],
    ['Hi 😀 there', '.... .. / - .... . .-. .', 52],
    ['', '', 0],
  ];
  for (const [text, encoded, units] of rows) {
    assert.equal(Morse.encode(text), encoded, text);
    assert.equal(Morse.units(encoded), units, text);
  }
});

test('code: one character, folded; white space gives one space; no code gives nothing', () => {
  const rows = [
    ['ồ', '---'], ['Ô', '---'], ['o', '---'], ['O', '---'],
    ['đ', '-..'], ['Đ', '-..'], ['ư', '..-'], ['ý', '-.--'],
    [' ', ' '], ['\t', ' '], ['\n', ' '],
    ['😀', ''], ['ß', ''], ['#', ''], ['%', ''],
    ['?', '..--..'], ['7', '--...'],
  ];
  for (const [ch, c] of rows) assert.equal(Morse.code(ch), c, JSON.stringify(ch));
});

test('plain: accents removed, đ and Đ made D, upper case', () => {
  assert.equal(Morse.plain('Đã tới!'), 'DA TOI!');
  assert.equal(Morse.plain('Nguyễn Văn Đức, ơi'), 'NGUYEN VAN DUC, OI');
  assert.equal(Morse.plain('Xin chào'), 'XIN CHAO');
});

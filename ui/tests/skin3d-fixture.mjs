// Tiny files for the 3D preview's tests, made here (no outside art): a
// binary glTF of two quads (the body facing the preview's camera and a small
// eye in front of its upper left corner, with a short animation) and PNG
// pictures of solid colour bands.
import { deflateSync } from 'node:zlib';

const CRC = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// An RGBA PNG of `width` x `height`; `colour(x, y)` gives [r, g, b] (0-255).
export function png(width, height, colour) {
  const raw = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 4);
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colour(x, y);
      raw.set([r, g, b, 255], row + 1 + x * 4);
    }
  }
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 6, 0, 0, 0], 8);
  return new Uint8Array(Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', head),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]));
}

// Region reference colours of the pattern masks, as 8-bit sRGB.
export const MASK = {
  red: [255, 0, 0], // MaleDisplayColor
  green: [0, 255, 0], // UnderbellyColor
  cyan: [0, 255, 241], // BodyColor
  magenta: [255, 0, 255], // MarkingsColor
};

// A pattern whose top half is `top` and bottom half `bottom`.
export const bands = (top, bottom = top) => png(16, 16, (x, y) => (y < 8 ? top : bottom));

// The model. Model units are the game's (centimetres): with the stage's
// scales of about 0.02 the body quad spans most of the view.
export function glb() {
  const floats = [];
  const push = (...v) => {
    const at = floats.length * 4;
    floats.push(...v);
    return at;
  };
  // Body: in the plane x = 0, facing the camera on the -x side; +z is to the
  // right on screen, the texture's top (v = 0) at the top.
  const bodyPos = push(0, -70, -200, 0, 330, -200, 0, 330, 200, 0, -70, 200);
  const bodyNrm = push(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  const bodyUv = push(0, 1, 0, 0, 1, 0, 1, 1);
  // Eye: a small quad just in front of the body's upper left corner.
  const eyePos = push(-20, 240, -190, -20, 320, -190, -20, 320, -110, -20, 240, -110);
  const eyeNrm = push(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  const eyeUv = push(0, 1, 0, 0, 1, 0, 1, 1);
  const times = push(0, 1);
  const moves = push(0, 0, 0, 0, 4, 0);
  const floatBytes = Buffer.from(new Float32Array(floats).buffer);
  const indices = Buffer.from(new Uint16Array([0, 2, 1, 0, 3, 2]).buffer);
  const bin = Buffer.concat([floatBytes, indices]);
  const view = (offset, length, target) => ({ buffer: 0, byteOffset: offset, byteLength: length, ...(target ? { target } : {}) });
  const json = {
    asset: { version: '2.0', generator: 'zorvik page tests' },
    scene: 0,
    scenes: [{ nodes: [0, 1] }],
    nodes: [{ mesh: 0, name: 'Body' }, { mesh: 1, name: 'Eye' }],
    materials: [{ name: 'M_Dino_Skin' }, { name: 'M_Dino_EyeBall' }],
    meshes: [
      { primitives: [{ attributes: { POSITION: 0, NORMAL: 1, TEXCOORD_0: 2 }, indices: 6, material: 0 }] },
      { primitives: [{ attributes: { POSITION: 3, NORMAL: 4, TEXCOORD_0: 5 }, indices: 6, material: 1 }] },
    ],
    bufferViews: [
      view(bodyPos, 48, 34962), view(bodyNrm, 48, 34962), view(bodyUv, 32, 34962),
      view(eyePos, 48, 34962), view(eyeNrm, 48, 34962), view(eyeUv, 32, 34962),
      view(floatBytes.length, 12, 34963), view(times, 8), view(moves, 24),
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 4, type: 'VEC3', min: [0, -70, -200], max: [0, 330, 200] },
      { bufferView: 1, componentType: 5126, count: 4, type: 'VEC3' },
      { bufferView: 2, componentType: 5126, count: 4, type: 'VEC2' },
      { bufferView: 3, componentType: 5126, count: 4, type: 'VEC3', min: [-20, 240, -190], max: [-20, 320, -110] },
      { bufferView: 4, componentType: 5126, count: 4, type: 'VEC3' },
      { bufferView: 5, componentType: 5126, count: 4, type: 'VEC2' },
      { bufferView: 6, componentType: 5123, count: 6, type: 'SCALAR' },
      { bufferView: 7, componentType: 5126, count: 2, type: 'SCALAR', min: [0], max: [1] },
      { bufferView: 8, componentType: 5126, count: 2, type: 'VEC3' },
    ],
    animations: [{ name: 'Idle', samplers: [{ input: 7, output: 8, interpolation: 'LINEAR' }], channels: [{ sampler: 0, target: { node: 1, path: 'translation' } }] }],
    buffers: [{ byteLength: bin.length }],
  };
  const pad = (b, fill) => (b.length % 4 ? Buffer.concat([b, Buffer.alloc(4 - (b.length % 4), fill)]) : b);
  const jsonChunk = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const binChunk = pad(bin, 0);
  const header = Buffer.alloc(12);
  const total = 12 + 8 + jsonChunk.length + 8 + binChunk.length;
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(total, 8);
  const chunkHead = (length, type) => {
    const b = Buffer.alloc(8);
    b.writeUInt32LE(length, 0);
    b.writeUInt32LE(type, 4);
    return b;
  };
  return new Uint8Array(Buffer.concat([header, chunkHead(jsonChunk.length, 0x4e4f534a), jsonChunk, chunkHead(binChunk.length, 0x004e4942), binChunk]));
}

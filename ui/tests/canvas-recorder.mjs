// An init script for the page tests: records what a page draws on its 2D
// canvases. Each clearRect of the whole canvas starts a new frame; the last
// finished frame is window.__frames.at(-1) once the next one starts, the one
// being drawn is window.__frame.
export function recordCanvas() {
  window.__frames = [];
  window.__frame = [];
  const proto = CanvasRenderingContext2D.prototype;
  const log = (op, ctx, args) =>
    window.__frame.push({
      op,
      args: Array.from(args, (a) => (typeof a === 'number' || typeof a === 'string' ? a : a?.constructor?.name ?? null)),
      fillStyle: ctx.fillStyle,
      strokeStyle: ctx.strokeStyle,
      font: ctx.font,
      lineWidth: ctx.lineWidth,
      dash: ctx.getLineDash(),
    });
  for (const op of ['fillText', 'fillRect', 'drawImage', 'moveTo', 'lineTo', 'arc', 'stroke', 'fill']) {
    const original = proto[op];
    proto[op] = function (...args) {
      log(op, this, args);
      return original.apply(this, args);
    };
  }
  const clear = proto.clearRect;
  proto.clearRect = function (...args) {
    if (window.__frame.length) window.__frames.push(window.__frame);
    window.__frame = [];
    window.__frames.splice(0, Math.max(0, window.__frames.length - 5));
    return clear.apply(this, args);
  };
}

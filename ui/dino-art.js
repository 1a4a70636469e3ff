// Dinosaur drawings: a side view per body plan as inline SVG, painted region by
// region from the game's skin colours; and the conversion between the game's
// linear colour values and the sRGB hex colours shown to the member.
(() => {
  'use strict';

  const FALLBACK = Object.freeze({
    BodyColor: '#6b6346',
    MarkingsColor: '#3a3527',
    FlankColor: '#857a56',
    UnderbellyColor: '#c3b48e',
    Detail1Color: '#4e4733',
    EyesColor: '#c99a2e',
    MaleDisplayColor: '#8c3d24',
    TeethColor: '#e9e2cc',
    MouthColor: '#7a3b36',
    ClawsColor: '#2f2a22',
  });
  const FIELDS = Object.freeze(Object.keys(FALLBACK));

  const SPECIES = {
    theropod: ['Tyrannosaurus', 'Allosaurus', 'Carnotaurus', 'Ceratosaurus', 'Acrocanthosaurus'],
    raptor: ['Omniraptor', 'Troodon', 'Herrerasaurus', 'Dilophosaurus', 'Beipiaosaurus', 'Gallimimus', 'Compsognathus', 'Austroraptor'],
    ornitho: ['Hypsilophodon', 'Dryosaurus', 'Tenontosaurus', 'Pachycephalosaurus', 'Maiasaura'],
    ceratops: ['Triceratops', 'Diabloceratops'],
    stego: ['Stegosaurus', 'Kentrosaurus'],
    ptero: ['Pteranodon'],
    croc: ['Deinosuchus'],
  };
  const PLAN_OF = new Map();
  for (const [plan, names] of Object.entries(SPECIES)) for (const n of names) PLAN_OF.set(n, plan);

  // Outlines in a 240 × 140 box facing right, feet on the ground line at 132.
  const PLANS = {
    theropod: {
      body: 'M4 72 Q50 56 92 44 Q130 36 160 40 Q178 32 196 27 Q222 28 236 37 L238 48 Q230 54 218 56 Q200 58 190 60 Q178 70 174 78 L180 88 L172 90 L164 82 Q152 88 146 94 L150 128 L162 131 L136 131 L132 104 Q122 100 114 98 L110 128 L122 131 L96 131 L92 98 Q70 88 40 82 Q20 78 4 72 Z',
      display: 'M204 28 Q208 20 212 26 Q216 19 220 28 Z',
      eye: [212, 41, 2.6],
      claws: ['M150 128 l6 4 l-6 0 Z', 'M110 128 l6 4 l-6 0 Z', 'M176 88 l4 3 l-4 0 Z'],
      mouth: 'M216 51 Q228 50 237 47',
    },
    raptor: {
      body: 'M6 66 Q60 58 100 52 Q136 46 156 48 Q164 36 172 28 Q186 22 198 28 L204 36 Q196 42 186 42 Q178 48 172 58 L178 70 L172 72 L164 64 Q152 74 146 84 L150 128 L160 131 L138 131 L136 98 Q124 92 116 92 L114 128 L124 131 L102 131 L100 90 Q70 80 40 74 Q20 70 6 66 Z',
      display: 'M176 26 Q180 16 186 22 Q190 14 194 24 Z',
      eye: [182, 34, 2.2],
      claws: ['M150 128 l5 4 l-5 0 Z', 'M114 128 l5 4 l-5 0 Z', 'M174 70 l4 3 l-4 0 Z'],
      mouth: 'M188 40 Q196 39 203 36',
    },
    ornitho: {
      body: 'M6 70 Q56 58 96 50 Q134 44 156 50 Q172 40 184 32 Q200 28 214 36 L216 46 Q206 50 196 50 Q186 56 180 66 L186 80 L178 82 L170 72 Q158 84 150 92 L154 128 L164 131 L142 131 L138 102 Q126 96 118 96 L116 128 L126 131 L104 131 L100 96 Q70 86 40 80 Q20 76 6 70 Z',
      display: 'M192 30 Q196 22 202 30 Z',
      eye: [200, 39, 2.4],
      claws: ['M154 128 l5 4 l-5 0 Z', 'M116 128 l5 4 l-5 0 Z'],
      mouth: 'M202 47 Q210 47 216 45',
    },
    ceratops: {
      body: 'M8 78 Q40 66 80 56 Q120 48 160 54 Q180 56 196 60 Q214 58 226 64 L232 76 Q222 84 208 84 Q196 84 188 92 L186 128 L196 131 L170 131 L166 100 Q150 104 132 104 L128 128 L138 131 L112 131 L108 104 Q92 104 80 100 L76 128 L86 131 L60 131 L56 96 Q34 90 8 78 Z',
      display: 'M176 74 Q168 48 184 38 Q198 34 200 56 Q196 70 190 80 Z',
      eye: [204, 66, 2.4],
      claws: ['M186 128 l5 4 l-5 0 Z', 'M128 128 l5 4 l-5 0 Z', 'M76 128 l5 4 l-5 0 Z'],
      mouth: 'M214 80 Q222 80 230 77',
      horns: ['M204 60 L214 40 L210 61 Z', 'M224 66 L232 54 L230 69 Z'],
    },
    stego: {
      body: 'M4 96 Q30 86 60 72 Q100 48 140 52 Q172 58 188 74 Q200 72 212 78 L214 88 Q204 92 194 92 L190 128 L200 131 L174 131 L170 102 Q150 106 132 106 L128 128 L138 131 L112 131 L108 104 Q90 102 78 98 L74 128 L84 131 L58 131 L54 96 Q30 100 4 96 Z',
      display: 'M62 70 L70 54 L76 66 Z M82 58 L92 38 L98 54 Z M104 50 L114 28 L122 48 Z M126 48 L136 28 L142 50 Z M148 54 L156 36 L162 58 Z M168 62 L174 48 L178 68 Z M20 90 L6 80 L26 88 Z',
      eye: [198, 80, 2],
      claws: ['M190 128 l5 4 l-5 0 Z', 'M128 128 l5 4 l-5 0 Z', 'M74 128 l5 4 l-5 0 Z'],
      mouth: 'M202 88 Q208 88 214 86',
    },
    ptero: {
      body: 'M14 70 Q60 54 100 56 Q118 52 132 56 Q142 50 152 50 Q176 50 198 58 L200 62 Q178 66 158 66 Q146 72 136 74 Q180 84 226 92 Q170 96 130 88 L126 110 L132 128 L120 128 L118 110 L112 90 Q70 96 14 70 Z',
      display: 'M150 52 Q130 38 116 40 Q136 44 146 56 Z',
      eye: [150, 58, 2.2],
      claws: ['M132 128 l4 3 l-6 0 Z', 'M120 128 l4 3 l-6 0 Z'],
      mouth: 'M166 64 Q184 63 199 60',
    },
    croc: {
      body: 'M2 104 Q40 94 80 86 Q130 78 170 78 Q196 74 218 80 Q232 84 238 92 L236 98 Q214 100 190 98 Q176 104 168 108 L170 128 L180 131 L156 131 L152 112 Q130 114 104 114 L102 128 L112 131 L88 131 L84 112 Q50 114 2 104 Z',
      display: 'M90 86 L96 78 L102 84 Z M118 82 L124 74 L130 80 Z M146 80 L152 72 L158 78 Z M174 78 L180 70 L186 76 Z',
      eye: [196, 78, 2.2],
      claws: ['M170 128 l5 4 l-5 0 Z', 'M102 128 l5 4 l-5 0 Z'],
      mouth: 'M194 94 Q216 95 236 93',
    },
  };

  function planOf(species) {
    return PLAN_OF.get(String(species ?? '')) ?? 'theropod';
  }

  function channelToHex(v) {
    let x = typeof v === 'number' && Number.isFinite(v) ? v : 0;
    x = Math.min(1, Math.max(0, x));
    const s = x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
    return Math.round(s * 255).toString(16).padStart(2, '0');
  }

  function linearToHex(c) {
    if (!c || typeof c !== 'object') return '#000000';
    return '#' + channelToHex(c.r) + channelToHex(c.g) + channelToHex(c.b);
  }

  function hexToLinear(hex) {
    const text = String(hex ?? '');
    const channel = (i) => {
      const s = (parseInt(text.slice(i, i + 2), 16) || 0) / 255;
      const v = s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      return Math.round(v * 10000) / 10000;
    };
    return { r: channel(1), g: channel(3), b: channel(5) };
  }

  const escapeAttr = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

  let counter = 0;

  function svg(species, skin, options = {}) {
    const p = PLANS[planOf(species)];
    // A field without a colour (missing, or an object with no channel at all)
    // takes the fallback.
    const colour = (field) => {
      const c = skin && typeof skin === 'object' ? skin[field] : null;
      const given = c && typeof c === 'object' && ['r', 'g', 'b'].some((k) => Object.hasOwn(c, k));
      return given ? linearToHex(c) : FALLBACK[field];
    };
    const id = `dino${++counter}`;
    const title = escapeAttr(options.title ?? species ?? '');
    const [ex, ey, er] = p.eye;
    const path = (d, attrs) => `<path d="${d}" ${attrs}/>`;
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 240 140" role="img" aria-label="${title}" class="dino-art">`
      + '<defs>'
      + `<clipPath id="${id}-clip"><path d="${p.body}"/></clipPath>`
      + `<pattern id="${id}-marks" width="14" height="140" patternUnits="userSpaceOnUse" patternTransform="skewX(-18)"><rect width="5" height="140" fill="${colour('MarkingsColor')}"/></pattern>`
      + `<linearGradient id="${id}-shade" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#fff" stop-opacity="0.18"/><stop offset="0.55" stop-color="#fff" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.35"/></linearGradient>`
      + '</defs>'
      + '<ellipse cx="120" cy="132" rx="96" ry="5" fill="#000" opacity="0.35"/>'
      + path(p.display, `fill="${colour('MaleDisplayColor')}" stroke="#00000066" stroke-width="0.8"`)
      + `<g clip-path="url(#${id}-clip)">`
      + `<rect width="240" height="140" fill="${colour('BodyColor')}"/>`
      + `<rect x="0" y="20" width="240" height="46" fill="url(#${id}-marks)" opacity="0.7"/>`
      + `<ellipse cx="120" cy="70" rx="120" ry="16" fill="${colour('FlankColor')}" opacity="0.8"/>`
      + `<ellipse cx="128" cy="92" rx="84" ry="13" fill="${colour('UnderbellyColor')}"/>`
      + `<ellipse cx="190" cy="62" rx="26" ry="9" fill="${colour('UnderbellyColor')}" opacity="0.85"/>`
      + path('M0 52 C60 40 140 36 240 34', `fill="none" stroke="${colour('Detail1Color')}" stroke-width="5" opacity="0.9"`)
      + `<rect width="240" height="140" fill="url(#${id}-shade)"/>`
      + '</g>'
      + path(p.body, 'fill="none" stroke="#00000087" stroke-width="1"')
      + (p.horns || []).map((d) => path(d, `fill="${colour('TeethColor')}" stroke="#00000066" stroke-width="0.6"`)).join('')
      + path(p.mouth, `fill="none" stroke="${colour('MouthColor')}" stroke-width="1.6" stroke-linecap="round"`)
      + p.claws.map((d) => path(d, `fill="${colour('ClawsColor')}"`)).join('')
      + `<circle cx="${ex}" cy="${ey}" r="${er}" fill="${colour('EyesColor')}"/>`
      + `<circle cx="${ex + 0.6}" cy="${ey - 0.6}" r="${Math.round((er / 3) * 1000) / 1000}" fill="#fff" opacity="0.8"/>`
      + '</svg>';
  }

  window.DinoArt = Object.freeze({ svg, planOf, linearToHex, hexToLinear, FIELDS, FALLBACK });
})();

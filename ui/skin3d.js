// The 3D skin preview: a dinosaur's own model from the skin-viewer file
// service, coloured on the graphics card from the ten colours the game keeps,
// so that a colour change only changes shader inputs. Two users: the
// interactive viewer of the skin page and the still pictures of the stable
// cards, made one at a time by a shared off-screen renderer.
//
// Every file comes through the back end's `skin_asset`, which admits only the
// skin viewer's files and keeps a copy on disk.
//
// three.js (well over a megabyte of script) is loaded on the first viewer or
// still picture, not with the page.
let THREE = null;
let GLTFLoader = null;
let OrbitControls = null;
let cloneSkinned = null;
let engine = null;

function loadEngine() {
  engine ??= Promise.all([
    import('./vendor/three/three.module.js'),
    import('./vendor/three/GLTFLoader.js'),
    import('./vendor/three/OrbitControls.js'),
    import('./vendor/three/SkeletonUtils.js'),
  ]).then(([three, gltf, orbit, skeleton]) => {
    THREE = three;
    GLTFLoader = gltf.GLTFLoader;
    OrbitControls = orbit.OrbitControls;
    cloneSkinned = skeleton.clone;
  });
  return engine;
}

const bridge = window.__ZORVIK__;
const SPECIES = window.SKIN3D_SPECIES || {};
const BASE = window.__buildConfig?.skinViewerBase || '';

// The pattern masks mark each colour region with a reference colour (the
// mask's own sRGB values); the order is the order of the region inputs.
const REGIONS = [
  ['MaleDisplayColor', [1, 0, 0]],
  ['UnderbellyColor', [0, 1, 0]],
  ['FlankColor', [0, 0.004, 0.96]],
  ['BodyColor', [0, 1, 0.945]],
  ['MarkingsColor', [1, 0, 1]],
  ['Detail1Color', [1, 1, 0]],
];
const FALLBACK = [0.3, 0.27, 0.2];
const TEETH = [0.8, 0.78, 0.7];
const MOUTH = [0.35, 0.08, 0.07];
const CLAWS = [0.05, 0.04, 0.03];

const own = (o, k) => o !== null && typeof o === 'object' && Object.hasOwn(o, k);
const entryOf = (species) => (typeof species === 'string' && own(SPECIES, species) ? SPECIES[species] : null);
const missing = (species) => new Error(`no 3D model for ${species}`);
const asError = (e) => (e instanceof Error ? e : new Error(String(e)));

// ---- files -----------------------------------------------------------------

// One request per address for the life of the page; a failed one stays failed.
const files = new Map();

function bytesOf(answer) {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer);
  throw new Error('skin_asset answered no bytes');
}

function fetchFile(path) {
  const url = BASE + path;
  let pending = files.get(url);
  if (!pending) {
    pending = bridge.invoke('skin_asset', { url }).then(bytesOf);
    files.set(url, pending);
  }
  return pending;
}

// Decoded textures by address and colour space, kept as the bytes are.
const textures = new Map();

function loadTexture(path, srgb) {
  const key = `${srgb ? 'srgb' : 'linear'} ${path}`;
  let pending = textures.get(key);
  if (!pending) {
    pending = fetchFile(path).then(async (bytes) => {
      const bitmap = await createImageBitmap(new Blob([bytes]), { imageOrientation: 'none' });
      const texture = new THREE.Texture(bitmap);
      texture.flipY = false;
      texture.wrapS = THREE.RepeatWrapping;
      texture.wrapT = THREE.RepeatWrapping;
      texture.colorSpace = srgb ? THREE.SRGBColorSpace : THREE.NoColorSpace;
      texture.needsUpdate = true;
      return texture;
    });
    textures.set(key, pending);
  }
  return pending;
}

// Parsed models by species, each parsed from a copy of the cached bytes (the
// loader may keep or change what it is given).
const models = new Map();
let loader = null;

function loadModel(species, entry) {
  let pending = models.get(species);
  if (!pending) {
    loader ??= new GLTFLoader();
    pending = fetchFile(entry.model).then((bytes) => loader.parseAsync(bytes.slice().buffer, ''));
    models.set(species, pending);
  }
  return pending;
}

// ---- dressing a model ------------------------------------------------------

function patternOf(entry, pattern) {
  let p = Math.trunc(Number(pattern));
  if (!Number.isFinite(p)) p = 0;
  return Math.min(Math.max(p, 0), entry.patterns.length - 1);
}

const SKIN_SHADER = `
#ifdef USE_MAP
	vec3 skinTexel = texture2D( skinPattern, vMapUv ).rgb;
	vec3 skinMaskValue = pow( max( skinTexel, vec3( 0.0 ) ), vec3( 1.0 / 2.2 ) );
	vec3 skinColour = skinRegion[ 0 ];
	vec3 skinDelta = skinMaskValue - skinReference[ 0 ];
	float skinBest = dot( skinDelta, skinDelta );
	for ( int i = 1; i < 6; i ++ ) {
		skinDelta = skinMaskValue - skinReference[ i ];
		float skinDistance = dot( skinDelta, skinDelta );
		if ( skinDistance < skinBest ) {
			skinBest = skinDistance;
			skinColour = skinRegion[ i ];
		}
	}
	if ( skinHasMask ) {
		vec3 skinM = texture2D( skinMask, vMapUv ).rgb;
		skinColour = mix( skinColour, skinTeeth, skinM.r );
		skinColour = mix( skinColour, skinMouth, skinM.g );
		skinColour = mix( skinColour, skinClaws, skinM.b );
	}
	if ( skinHasRac ) {
		vec3 skinR = texture2D( skinRac, vMapUv ).rgb;
		skinColour *= 1.0 - 0.85 * ( 1.0 - skinR.g * skinR.b );
	}
	diffuseColor.rgb *= skinColour;
#endif
`;

const SKIN_UNIFORMS = `
uniform sampler2D skinPattern;
uniform sampler2D skinMask;
uniform sampler2D skinRac;
uniform bool skinHasMask;
uniform bool skinHasRac;
uniform vec3 skinReference[ 6 ];
uniform vec3 skinRegion[ 6 ];
uniform vec3 skinTeeth;
uniform vec3 skinMouth;
uniform vec3 skinClaws;
`;

function skinMaterial(pattern, normal, rac, mask) {
  const material = new THREE.MeshStandardMaterial({ map: pattern, roughness: 0.92, metalness: 0, side: THREE.DoubleSide });
  if (normal) material.normalMap = normal;
  const uniforms = {
    skinPattern: { value: pattern },
    skinMask: { value: mask },
    skinRac: { value: rac },
    skinHasMask: { value: !!mask },
    skinHasRac: { value: !!rac },
    skinReference: { value: REGIONS.map(([, c]) => new THREE.Vector3(...c)) },
    skinRegion: { value: REGIONS.map(() => new THREE.Vector3(...FALLBACK)) },
    skinTeeth: { value: new THREE.Vector3(...TEETH) },
    skinMouth: { value: new THREE.Vector3(...MOUTH) },
    skinClaws: { value: new THREE.Vector3(...CLAWS) },
  };
  material.userData.skin = uniforms;
  material.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.fragmentShader = shader.fragmentShader
      .replace('#include <map_pars_fragment>', `#include <map_pars_fragment>\n${SKIN_UNIFORMS}`)
      .replace('#include <map_fragment>', SKIN_SHADER);
  };
  // Every skin material compiles to the same program.
  material.customProgramCacheKey = () => 'zorvik-skin';
  return material;
}

const isEye = (m) => /eye|iris|pupil/i.test(String(m?.name ?? ''));

async function dress(species, pattern) {
  const entry = entryOf(species);
  if (!entry) throw missing(species);
  const p = patternOf(entry, pattern);
  const maskPath = (entry.patternMasks && own(entry.patternMasks, String(p)) ? entry.patternMasks[String(p)] : null) ?? entry.mask ?? null;
  const optional = (promise) => promise.catch(() => null);
  const [gltf, patternTexture, normal, rac, mask] = await Promise.all([
    loadModel(species, entry),
    loadTexture(entry.patterns[p], true),
    optional(loadTexture(entry.normal, false)),
    optional(loadTexture(entry.rac, false)),
    maskPath ? optional(loadTexture(maskPath, false)) : null,
  ]);
  // A plain copy would keep drawing on the cached model's bones.
  const root = cloneSkinned(gltf.scene);
  const skin = skinMaterial(patternTexture, normal, rac, mask);
  const eye = new THREE.MeshStandardMaterial({ roughness: 0.35, metalness: 0 });
  root.traverse((o) => {
    if (!o.isMesh) return;
    o.material = Array.isArray(o.material) ? o.material.map((m) => (isEye(m) ? eye : skin)) : isEye(o.material) ? eye : skin;
  });
  root.scale.setScalar(entry.scale);
  root.position.set(...entry.position);
  root.rotation.y = -Math.PI / 6;
  return { root, skin, eye, species, pattern: p, animations: gltf.animations || [] };
}

function release(model) {
  model.skin.dispose();
  model.eye.dispose();
}

// A colour as the game keeps it (linear r, g, b); a missing channel comes from
// `base`.
function channels(colour, base) {
  return base.map((b, i) => {
    const v = colour && typeof colour === 'object' ? colour['rgb'[i]] : undefined;
    return typeof v === 'number' && Number.isFinite(v) ? v : b;
  });
}

function paint(model, colors) {
  const given = colors && typeof colors === 'object' ? colors : {};
  const u = model.skin.userData.skin;
  REGIONS.forEach(([field], i) => u.skinRegion.value[i].set(...channels(own(given, field) ? given[field] : null, FALLBACK)));
  for (const [field, uniform] of [['TeethColor', u.skinTeeth], ['MouthColor', u.skinMouth], ['ClawsColor', u.skinClaws]]) {
    if (own(given, field) && given[field] && typeof given[field] === 'object') uniform.value.set(...channels(given[field], [uniform.value.x, uniform.value.y, uniform.value.z]));
  }
  const eyes = channels(own(given, 'EyesColor') ? given.EyesColor : null, FALLBACK);
  model.eye.color.setRGB(...eyes, THREE.LinearSRGBColorSpace);
  model.eye.emissive.setRGB(...eyes.map((v) => v * 0.4), THREE.LinearSRGBColorSpace);
}

// ---- the stage -------------------------------------------------------------

function makeStage() {
  const scene = new THREE.Scene();
  scene.add(new THREE.AmbientLight(0xffffff, 0.7 * Math.PI));
  scene.add(new THREE.HemisphereLight(0xcfe3ff, 0x3a2f28, 0.6 * Math.PI));
  const key = new THREE.DirectionalLight(0xfff2e6, 2.4 * Math.PI);
  key.position.set(6, 10, 6);
  scene.add(key);
  const fill = new THREE.DirectionalLight(0xbcd4ff, 0.7 * Math.PI);
  fill.position.set(-6, 4, -6);
  scene.add(fill);
  const camera = new THREE.PerspectiveCamera(40, 1, 0.1, 200);
  camera.position.set(-15.5, 0.9, -0.02);
  camera.lookAt(0, 0, 0);
  return { scene, camera };
}

// ---- the interactive viewer ------------------------------------------------

const reducedMotion = () => !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

// A viewer that has not been seen for this long gives its drawing context
// back (the graphics memory of the model, its textures and the canvas); its
// scene stays, and the next sight of it makes a new context.
const RELEASE_AFTER_MS = 30000;
// A drawing context the browser takes away is not waited for: a new one is
// made at once, and while none can be had, tried again this often while the
// viewer is in view.
const RETRY_MS = 1000;

async function viewer(container) {
  await loadEngine();
  const ratio = Math.min(Number(window.devicePixelRatio) || 1, 2);
  const { scene, camera } = makeStage();
  const target = new THREE.Vector3();

  // The drawing context while the viewer holds one: { renderer, canvas, controls }.
  let gl = null;
  let shown = null;
  let mixer = null;
  let ticket = 0;
  let frame = 0;
  let last = performance.now();
  let disposed = false;
  // In view: the container on screen (neither it nor a page around it
  // hidden, not scrolled away) and the document shown.
  let onScreen = false;
  let releaseTimer = null;
  let retryTimer = null;

  const inView = () => onScreen && document.visibilityState !== 'hidden';

  // The first context's failure is the viewer's; a later one is tried again.
  function attach(later = false) {
    let renderer;
    try {
      renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
    } catch (e) {
      if (!later) throw e;
      retryTimer ??= setTimeout(() => {
        retryTimer = null;
        follow();
      }, RETRY_MS);
      return;
    }
    renderer.setClearColor(0x000000, 0);
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    const canvas = renderer.domElement;
    // Taken away (the driver reset, the browser short of contexts): this one
    // is let go for good and a new one drawn on, whether or not it would
    // have come back.
    canvas.addEventListener('webglcontextlost', () => {
      if (gl?.canvas !== canvas) return;
      detach(true);
      follow();
    });
    container.replaceChildren(canvas);
    const controls = new OrbitControls(camera, canvas);
    controls.enablePan = false;
    controls.enableDamping = true;
    controls.minDistance = 8;
    controls.maxDistance = 40;
    controls.target.copy(target);
    gl = { renderer, canvas, controls };
  }

  // Gives the drawing context back. What the renderer uploaded of the shown
  // model is let go first (the model's geometry and textures are shared with
  // the still pictures, which upload their own again when they need them).
  function detach(lost = false) {
    if (!gl) return;
    const { renderer, canvas, controls } = gl;
    gl = null;
    cancelAnimationFrame(frame);
    frame = 0;
    target.copy(controls.target);
    controls.dispose();
    if (shown) {
      shown.root.traverse((o) => {
        o.geometry?.dispose();
        o.skeleton?.dispose();
      });
      const u = shown.skin.userData.skin;
      for (const t of [u.skinPattern.value, u.skinMask.value, u.skinRac.value, shown.skin.normalMap]) t?.dispose();
      release(shown);
    }
    renderer.dispose();
    if (!lost) renderer.forceContextLoss();
    canvas.remove();
  }

  function draw(now) {
    frame = 0;
    if (disposed || !gl || !inView()) return;
    frame = requestAnimationFrame(draw);
    const { renderer, canvas, controls } = gl;
    const w = Math.max(1, container.clientWidth);
    const h = Math.max(1, container.clientHeight);
    const pw = Math.round(w * ratio);
    const ph = Math.round(h * ratio);
    if (canvas.width !== pw || canvas.height !== ph) {
      // Only the drawing buffer: the page's style sheet sizes the canvas.
      renderer.setSize(pw, ph, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
    }
    controls.update();
    const dt = Math.min(Math.max((now - last) / 1000, 0), 0.05);
    last = now;
    if (mixer && !reducedMotion()) mixer.update(dt);
    renderer.render(scene, camera);
  }

  // Draws while in view and asks for no frame otherwise; a viewer out of
  // view for long gives its context back, and makes a new one when seen.
  function follow() {
    if (disposed) return;
    if (inView()) {
      clearTimeout(releaseTimer);
      releaseTimer = null;
      if (!gl) attach(true);
      if (!frame) {
        last = performance.now();
        frame = requestAnimationFrame(draw);
      }
      return;
    }
    cancelAnimationFrame(frame);
    frame = 0;
    if (gl && releaseTimer === null) {
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        if (!inView()) detach();
      }, RELEASE_AFTER_MS);
    }
  }

  const observer = new IntersectionObserver((entries) => {
    const entry = entries.at(-1);
    onScreen = !!entry && entry.isIntersecting;
    follow();
  });
  observer.observe(container);
  document.addEventListener('visibilitychange', follow);
  attach();

  return {
    async show({ species, pattern = 0, colors } = {}) {
      const mine = ++ticket;
      const entry = entryOf(species);
      if (!entry) throw missing(species);
      const p = patternOf(entry, pattern);
      if (!shown || shown.species !== species || shown.pattern !== p) {
        let model;
        try {
          model = await dress(species, p);
        } catch (e) {
          throw asError(e);
        }
        if (mine !== ticket || disposed) {
          release(model);
          return;
        }
        if (shown) {
          scene.remove(shown.root);
          release(shown);
        }
        mixer?.stopAllAction();
        mixer = null;
        scene.add(model.root);
        shown = model;
        if (model.animations.length) {
          mixer = new THREE.AnimationMixer(model.root);
          mixer.clipAction(model.animations[0]).setLoop(THREE.LoopRepeat, Infinity).play();
        }
      }
      paint(shown, colors);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      clearTimeout(releaseTimer);
      clearTimeout(retryTimer);
      observer.disconnect();
      document.removeEventListener('visibilitychange', follow);
      detach();
      if (shown) scene.remove(shown.root);
      shown = null;
    },
  };
}

// ---- still pictures --------------------------------------------------------

let still = null;
let queue = Promise.resolve();

async function takeStill({ species, pattern = 0, colors, width = 420, height = 280 } = {}) {
  const entry = entryOf(species);
  if (!entry) throw missing(species);
  // Without the model or its pattern there is no picture: find that out
  // before loading three.js and making a renderer.
  try {
    await Promise.all([fetchFile(entry.model), fetchFile(entry.patterns[patternOf(entry, pattern)])]);
  } catch (e) {
    throw asError(e);
  }
  await loadEngine();
  // A context taken away is not drawn on again: a new renderer is made.
  if (still?.renderer.getContext().isContextLost()) {
    still.renderer.dispose();
    still = null;
  }
  if (!still) {
    const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: true });
    renderer.setClearColor(0x000000, 0);
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    still = { renderer, ...makeStage() };
  }
  const { renderer, scene, camera } = still;
  const w = Math.max(1, Math.round(Number(width) || 420));
  const h = Math.max(1, Math.round(Number(height) || 280));
  renderer.setPixelRatio(1);
  renderer.setSize(w, h, false);
  camera.aspect = w / h;
  camera.updateProjectionMatrix();
  let model;
  try {
    model = await dress(species, pattern);
  } catch (e) {
    throw asError(e);
  }
  paint(model, colors);
  scene.add(model.root);
  try {
    renderer.render(scene, camera);
    return renderer.domElement.toDataURL('image/png');
  } finally {
    scene.remove(model.root);
    release(model);
  }
}

// One job at a time, in call order; a failing job does not stop the next.
function snapshot(options) {
  const job = queue.then(() => takeStill(options));
  queue = job.catch(() => {});
  return job;
}

window.Skin3D = Object.freeze({
  supported: (species) => !!entryOf(species),
  patternCount: (species) => entryOf(species)?.patterns.length ?? 0,
  viewer,
  snapshot,
});
window.dispatchEvent(new Event('skin3d-ready'));

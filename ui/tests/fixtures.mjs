// Sample records of the back end for the page tests, and a fake back end
// that behaves like the real one for the commands the main window calls at
// load (get_state, select_game, games_list, server_status, api_base).

import { heldCalls } from './fake-backend.mjs';

export const FEATURE_NAMES = ['radio', 'phone', 'phoneCalls', 'map', 'tips', 'spawnCode', 'notifications', 'queue',
  'stable', 'voice', 'isleMap', 'isleShop', 'isleDino', 'isleReport'];

export function features(on = true, overrides = {}) {
  const f = {};
  for (const name of FEATURE_NAMES) f[name] = on;
  return { ...f, ...overrides };
}

export const SCUM = { key: 'scum', name: 'SCUM', steamAppId: 513710, processName: 'SCUM.exe', installDirName: 'SCUM', connect: '203.0.113.5:7042' };
export const ISLE = { key: 'theisle', name: 'The Isle', steamAppId: 376210, processName: 'TheIsleClient-Win64-Shipping.exe', installDirName: 'The Isle', connect: '203.0.113.6:7777' };

export function playerStatus(overrides = {}) {
  return {
    steamLinked: true,
    whitelisted: true,
    whitelistRequired: true,
    banned: null,
    flagged: [],
    allowed: true,
    reasons: [],
    ...overrides,
  };
}

export function me({ id = '111', name = 'tester', avatar = 'abc123', steamId = '76561198000000001', status = {}, games = {} } = {}) {
  return {
    user: { discordUsername: name, discordAvatar: avatar, discordId: id, steamId, privacyVersion: 0 },
    status: playerStatus(status),
    games,
    policyVersion: 1,
  };
}

export function heartbeat(overrides = {}) {
  return {
    allowed: true,
    reasons: [],
    games: {},
    nextHeartbeatSeconds: 60,
    policyVersion: 1,
    closeBeforePlay: [],
    gameFiles: null,
    notifyLatest: 0,
    ...overrides,
  };
}

export function snapshot(overrides = {}) {
  return {
    loggedIn: false,
    me: null,
    heartbeat: null,
    gameDir: null,
    games: [],
    selectedGame: 'scum',
    privacyRequired: 0,
    privacyAccepted: 0,
    features: features(false),
    gameRunning: false,
    version: '0.28.0',
    gameScan: { state: 'idle', game: 'scum' },
    scanPercent: 0,
    ...overrides,
  };
}

// A signed-in member with everything in order for `game`.
export function signedIn(game = 'scum', overrides = {}) {
  return snapshot({
    loggedIn: true,
    me: me(),
    games: [SCUM, ISLE],
    selectedGame: game,
    heartbeat: heartbeat({ games: { [game]: { allowed: true, reasons: [] } } }),
    gameDir: game === 'scum' ? 'D:\\Steam\\steamapps\\common\\SCUM' : 'D:\\Steam\\steamapps\\common\\The Isle',
    gameScan: { state: 'ready', game },
    features: features(true),
    ...overrides,
  });
}

// Wires the usual answers: `state` is the back end's current snapshot, which
// select_game changes as the real command does.
export function standardBackend(backend, { state = snapshot(), games = { games: [], teasers: [] }, servers = { servers: [], notices: [] } } = {}) {
  const world = { state: structuredClone(state), games, servers };
  backend.on('get_state', () => structuredClone(world.state));
  backend.on('select_game', ({ key }) => {
    world.state.selectedGame = key;
    return structuredClone(world.state);
  });
  backend.on('games_list', () => structuredClone(world.games));
  backend.on('server_status', () => structuredClone(world.servers));
  backend.answer('api_base', 'https://launcher.example.invalid');
  return world;
}

// Waits until `fn` (run in the page) returns a truthy value; `timeout` in ms
// (a page's start-up on a busy machine may want more than the default).
export async function until(page, fn, arg, { timeout = 15000 } = {}) {
  await page.waitForFunction(fn, arg, { timeout, polling: 20 });
}

// How long a test waits for a page to start and draw its first state: the
// first page of a new browser on a machine loaded many times over has been
// seen to take more than two minutes.
export const STARTUP = { timeout: 240000 };

// Lets the page finish the work the last answers started: every call to the
// back end in flight is one whose handler the test holds (none on its way to
// the back end or back), and the page's microtasks run, three times over (an
// answer may start the next call). The short pause after gives anything that
// would wrongly happen later a chance to show in the assertions that follow.
export async function settle(page) {
  const deadline = Date.now() + 15000;
  for (let round = 0; round < 3; round++) {
    for (;;) {
      const inFlight = await page.evaluate(() => window.__fakeBackendPending ?? 0);
      if (inFlight === heldCalls(page)) break;
      if (Date.now() > deadline) throw new Error(`settle: ${inFlight} calls still in flight`);
      await new Promise((r) => setTimeout(r, 10));
    }
    for (let i = 0; i < 5; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  }
  await new Promise((r) => setTimeout(r, 150));
}

export function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

export const visible = (page, selector) =>
  page.$eval(selector, (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length));
export const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

// Waits until a condition on the test's side (for example the fake back
// end's recorded calls) holds.
export async function eventually(fn, what = 'the condition') {
  for (let i = 0; i < 750; i++) {
    if (fn()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`never happened: ${what}`);
}

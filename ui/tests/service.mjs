// The development service with its sample data (zorvik-fake-service, built in
// the build folder beside the asset server) behind the page tests' fake back
// end: the community commands of the main window go to the service as the
// back end sends them, so that the pages draw the rows a member sees with
// `scripts/run`.
//
//   const service = await startService();     // in before(); signed in once
//   h.open('/index.html', { setup: (b) => serviceBackend(b, service, { state }) });
//   service.stop();                           // in after()
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { buildDir, repoDir } from './harness.mjs';
import { standardBackend, snapshot } from './fixtures.mjs';
import { CommandError } from './fake-backend.mjs';

export const sampleDataDir = path.join(repoDir, 'tests', 'support', 'fake_service', 'data');

export async function startService() {
  const binary = path.join(buildDir, 'bin', 'zorvik-fake-service');
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the target zorvik-fake-service first`);
  const child = spawn(binary, ['--port', '0', '--data', sampleDataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`zorvik-fake-service exited with ${code}`)));
    child.on('error', reject);
  });
  child.removeAllListeners('exit');

  let token = null;
  async function call(method, route, body) {
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(base + route, { method, headers, body: body === undefined || body === null ? undefined : JSON.stringify(body) });
    const text = await res.text();
    const value = text ? JSON.parse(text) : null;
    if (!res.ok) throw new CommandError(value?.error ?? `HTTP ${res.status}`);
    return value;
  }

  // The device-code sign-in: the service approves the attempt by itself
  // after a few polls.
  const attempt = await call('POST', '/launcher/auth/start', {});
  for (let i = 0; i < 20 && !token; i++) {
    const answer = await call('POST', '/launcher/auth/poll', { loginId: attempt.loginId, pollSecret: attempt.pollSecret });
    if (answer.status === 'approved') token = answer.token;
  }
  if (!token) throw new Error('the development service never approved the sign-in');

  return {
    base,
    call,
    me: await call('GET', '/launcher/me'),
    stop() {
      child.kill('SIGTERM');
    },
  };
}

// Each community command of the main window as the back end sends it to the
// service: its method and path from the command's arguments.
const days = (bound) => (a) => `?days=${Math.min(a.days, bound)}`;
const ROUTES = {
  games_list: () => ['GET', '/launcher/games'],
  server_status: () => ['GET', '/launcher/server-status'],
  season_info: () => ['GET', '/launcher/season'],
  features_get: (a) => ['GET', `/launcher/features?game=${a.game}`],
  rules_get: (a) => ['GET', `/launcher/rules?game=${a.game}`],
  tips_get: () => ['GET', '/launcher/tips'],
  notify_history: () => ['GET', '/launcher/notifications'],
  radio_info: () => ['GET', '/launcher/radio'],
  isle_species: () => ['GET', '/launcher/isle/species'],
  isle_events: () => ['GET', '/launcher/isle/events'],
  isle_dino: () => ['GET', '/launcher/isle/dino'],
  isle_shop: (a) => (a.itemId ? ['POST', '/launcher/isle/shop', { itemId: a.itemId }] : ['GET', '/launcher/isle/shop']),
  isle_deaths: (a) => ['GET', `/launcher/isle/deaths${days(90)(a)}`],
  isle_reports: (a) => ['GET', `/launcher/isle/reports${a.deathId ? `?deathId=${a.deathId}` : ''}`],
  isle_leaderboards: (a) => ['GET', `/launcher/isle/leaderboards${days(366)(a)}`],
  isle_stats_me: (a) => ['GET', `/launcher/isle/stats/me${days(366)(a)}`],
};
const PROXIES = ['stable_api', 'spawn_api', 'queue_api', 'phone_api', 'map_api', 'gacha_api', 'voice_api'];

// The usual answers of `standardBackend` (the snapshot `state`, whose member
// becomes the service's own), with the community commands answered by the
// service.
export function serviceBackend(backend, service, { state = snapshot() } = {}) {
  const world = standardBackend(backend, { state: state.loggedIn ? { ...state, me: structuredClone(service.me) } : state });
  for (const [name, route] of Object.entries(ROUTES)) {
    backend.on(name, (args) => {
      const [method, where, body] = route(args);
      return service.call(method, where, body);
    });
  }
  for (const name of PROXIES) backend.on(name, ({ method, path: where, body }) => service.call(method, where, body));
  return world;
}

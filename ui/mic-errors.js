// Why a microphone could not be opened, from the browser's error name (its
// message is the engine's own English): 'missing' (no microphone, or not the
// chosen one: WebKit refuses a request no device can meet as an
// OverconstrainedError), 'refused' (the permission), 'busy' (held by another
// program) or 'other'. `micText(e, words)` says it: each page gives its own
// words for a missing and a refused microphone; the rest are the same for
// every page.
(() => {
  'use strict';

  const KINDS = {
    NotFoundError: 'missing',
    DevicesNotFoundError: 'missing',
    OverconstrainedError: 'missing',
    ConstraintNotSatisfiedError: 'missing',
    NotAllowedError: 'refused',
    PermissionDeniedError: 'refused',
    SecurityError: 'refused',
    NotReadableError: 'busy',
    TrackStartError: 'busy',
  };

  const COMMON = {
    busy: 'Không mở được micro: có thể ứng dụng khác đang dùng nó.',
    other: 'Không mở được micro.',
  };

  const trouble = (e) => {
    const name = e && typeof e === 'object' ? String(e.name ?? '') : '';
    return Object.hasOwn(KINDS, name) ? KINDS[name] : 'other';
  };

  window.micText = (e, { missing, refused }) => ({ ...COMMON, missing, refused })[trouble(e)];
})();

// Why a microphone could not be opened, from the browser's error name (its
// message is the engine's own English): 'missing' (no microphone, or not the
// chosen one: WebKit refuses a request no device can meet as an
// OverconstrainedError), 'refused' (the permission), 'busy' (held by another
// program) or 'other'. Each page says it in its own words.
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

  window.micTrouble = (e) => {
    const name = e && typeof e === 'object' ? String(e.name ?? '') : '';
    return Object.hasOwn(KINDS, name) ? KINDS[name] : 'other';
  };
})();

// The keyboard's place over a redraw: a box whose rows are built again keeps
// the focus on the same control of the same row.
//
//   window.keepFocus(box, () => box.replaceChildren(...rows));
//
// Rows carry `data-key`, from the data (an id), unique among their siblings;
// the controls of a row may carry one too (`data-key="delete"`), and keyed
// parts may nest. Before the redraw the focused control inside `box` is named
// by the keys from `box` down to it (an unkeyed control by its place among
// its row's controls), with its text selection; after it, the control of that
// name has the focus again. When it is gone, the focus goes to the nearest
// control that can take it: another control of its row, the next row's (or
// the one before), the first of the box. A control drawn or switched off
// (while its request is out), or a box left with no control at all, leaves
// the focus on the box itself, which holds the place: the control takes the
// focus back once it is on again, unless the focus has moved meanwhile. A
// redraw that put the focus somewhere itself is left alone.
(() => {
  'use strict';

  const CONTROLS = 'button, a[href], input, select, textarea, summary, [tabindex]';

  // The keyed parts directly under `scope`: keyed, with no keyed part between.
  function level(scope) {
    return [...scope.querySelectorAll('[data-key]')].filter((e) => e.parentElement.closest('[data-key]') === scope || !scope.contains(e.parentElement.closest('[data-key]')));
  }

  // The controls under `scope` that lie in no keyed part below it.
  function controls(scope) {
    return [...scope.querySelectorAll(CONTROLS)].filter((e) => {
      const keyed = e.parentElement.closest('[data-key]');
      return (keyed === scope || !scope.contains(keyed)) && !e.hasAttribute('data-key');
    });
  }

  function takesFocus(e, strict = false) {
    if (!e.matches(CONTROLS) || e.matches(':disabled') || e.closest('[inert]')) return false;
    if (strict && e.getAttribute('tabindex') === '-1') return false;
    return e.checkVisibility({ visibilityProperty: true });
  }

  function firstIn(scope) {
    if (takesFocus(scope, true)) return scope;
    return [...scope.querySelectorAll(CONTROLS)].find((e) => takesFocus(e, true)) ?? null;
  }

  // Where `active` lies under `box`: one step per keyed part, outermost first,
  // and a last one by place for an unkeyed control.
  function pathOf(box, active) {
    const steps = [];
    let at = active;
    if (!at.hasAttribute('data-key')) {
      const scope = at.parentElement.closest('[data-key]');
      const owner = scope && box.contains(scope) && scope !== box ? scope : box;
      steps.push({ place: controls(owner).indexOf(at), tag: at.tagName });
      at = owner === box ? null : owner;
    }
    while (at && at !== box) {
      const up = at.parentElement.closest('[data-key]');
      const owner = up && box.contains(up) && up !== box ? up : box;
      steps.push({ key: at.dataset.key, place: level(owner).indexOf(at) });
      at = owner === box ? null : owner;
    }
    return steps.reverse();
  }

  function find(box, steps) {
    // Each step's parts and where its own one is (-1: gone).
    const trail = [];
    let scope = box;
    for (const step of steps) {
      const parts = step.key === undefined ? controls(scope) : level(scope);
      const at = step.key === undefined
        ? (parts[step.place]?.tagName === step.tag ? step.place : -1)
        : parts.findIndex((e) => e.dataset.key === step.key);
      trail.push({ scope, parts, at, place: step.place });
      if (at < 0) break;
      scope = parts[at];
    }
    const whole = trail.length === steps.length && trail.at(-1)?.at >= 0;
    if (whole) return takesFocus(scope) ? { target: scope } : { waits: true };
    // From the innermost step out: the parts after its own place (or the
    // one now in it), then those before it, then the first control of the
    // part that holds them.
    for (let i = trail.length - 1; i >= 0; i--) {
      const { scope: owner, parts, at, place } = trail[i];
      const from = at >= 0 ? at : Math.min(Math.max(place, 0), parts.length);
      const order = [...parts.slice(at >= 0 ? from + 1 : from), ...parts.slice(0, from).reverse()];
      for (const part of order) {
        const f = firstIn(part);
        if (f) return { target: f };
      }
      const f = firstIn(owner);
      if (f) return { target: f };
    }
    return {};
  }

  // Per box, the control whose place is held while it cannot take the focus
  // (a button off while its request is out, a row gone with no neighbour),
  // and the holder: the box, or its nearest shown parent while the box is
  // hidden (an empty list).
  const waiting = new WeakMap();
  // The boxes drawn through keepFocus.
  const boxes = new WeakSet();

  function boxOf(e) {
    for (let at = e.parentElement; at; at = at.parentElement) if (boxes.has(at)) return at;
    return null;
  }

  // Gives the focus to the box (or its nearest shown parent), which holds
  // `place`; false when nothing of it is shown.
  function holdOn(box, place) {
    let holder = box;
    while (holder && holder !== document.body && !holder.checkVisibility({ visibilityProperty: true })) holder = holder.parentElement;
    if (!holder || holder === document.body) return false;
    if (!holder.hasAttribute('tabindex')) holder.tabIndex = -1;
    waiting.set(box, { ...place, holder });
    if (document.activeElement !== holder) holder.focus({ preventScroll: true });
    return true;
  }

  function keepFocus(box, redraw) {
    if (!box) return redraw();
    boxes.add(box);
    const active = document.activeElement;
    const entry = waiting.get(box);
    const held = entry && active === entry.holder ? entry : null;
    waiting.delete(box);
    if (!held && (!active || active === box || !box.contains(active))) return redraw();
    const place = held ?? {
      steps: pathOf(box, active),
      tag: active.tagName,
      selection: typeof active.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : null,
    };
    const result = redraw();
    // Left where it was (the control kept, or put somewhere by the redraw):
    // nothing to do.
    const now = document.activeElement;
    if (now && now !== document.body && !(held && now === held.holder)) return result;
    const { target } = find(box, place.steps);
    if (!target) {
      // The box holds the place: the control gets the focus back when it is
      // drawn able again (or a neighbour does), unless the focus has moved
      // meanwhile.
      holdOn(box, place);
      return result;
    }
    target.focus();
    const selection = place.selection;
    if (selection && target.tagName === place.tag && typeof target.selectionStart === 'number') {
      try {
        target.setSelectionRange(selection[0], selection[1]);
      } catch {
        // Not every field keeps a selection.
      }
    }
    return result;
  }

  // A focused control switched off in place (a button off while its request
  // is out) loses the focus at the next frame. In a box the box takes it and
  // holds the control's place, as for a redraw; elsewhere the control takes
  // it back when it is switched on again with the focus still nowhere, unless
  // the member has clicked or focused something meanwhile.
  let parked = null;
  const nowhere = () => !document.activeElement || document.activeElement === document.body;
  document.addEventListener('pointerdown', () => (parked = null), true);
  document.addEventListener('focusin', (e) => {
    if (e.target !== parked) parked = null;
  }, true);
  new MutationObserver((records) => {
    for (const { target } of records) {
      const box = boxOf(target);
      if (target.disabled) {
        if (target !== document.activeElement) continue;
        if (!box || !holdOn(box, { steps: pathOf(box, target), tag: target.tagName, selection: null })) parked = target;
        continue;
      }
      if (parked === target) {
        parked = null;
        if (nowhere() && target.isConnected) target.focus();
      } else if (box && document.activeElement === waiting.get(box)?.holder) {
        const place = waiting.get(box);
        if (find(box, place.steps).target === target) {
          waiting.delete(box);
          target.focus();
        }
      }
    }
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['disabled'], subtree: true });

  window.keepFocus = keepFocus;
})();

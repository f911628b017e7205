// A side-menu entry's hooks whose owner is loaded after the window's first prompt: the owner's lifecycle is made
// as soon as it has loaded; each hook called before then waits for the load (and starts it), and the hooks run
// in the order they were called.

import type { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import { FeatureMode, SideMenuLifecycle } from './feature-definition';

// The hooks that the owner's lifecycle may have; only these are forwarded, so that a hook that is called at
// every start (the mode change) does not load the owner.
type Hook = 'onOpen' | 'onClose' | 'onFocus' | 'onBlur';

export function lateLifecycle<T>(late: Pick<LateLoad<T>, 'now' | 'loaded'>, hooks: readonly Hook[], make: (owner: T) => SideMenuLifecycle): SideMenuLifecycle {
  let made: SideMenuLifecycle | undefined;
  const forward = (hook: Hook) => () => {
    if (made) {
      made[hook]?.();
      return;
    }
    void late.now().then(
      (owner) => {
        made ??= make(owner);
        made[hook]?.();
      },
      () => undefined,
    );
  };
  void late.loaded.then((owner) => (made ??= make(owner)));
  return Object.fromEntries(hooks.map((hook) => [hook, forward(hook)])) as SideMenuLifecycle;
}

// A feature's mode changes for work that the first prompt does not need: held while the window is before that
// prompt and applied once it is past it, then at once. Only the last mode held is applied, and none when it
// leaves the feature as it was (off).
export function modesAfterFirstPrompt(loads: Pick<FirstPromptLoads, 'afterFirstPrompt'>, apply: (mode: FeatureMode) => void): (mode: FeatureMode) => void {
  let released = false;
  let held: FeatureMode | undefined;
  let applied: FeatureMode = 'off';
  const change = (mode: FeatureMode) => {
    if (mode === applied) return;
    applied = mode;
    apply(mode);
  };
  loads.afterFirstPrompt(() => {
    released = true;
    if (held !== undefined) change(held);
    held = undefined;
  });
  return (mode) => {
    if (released) change(mode);
    else held = mode;
  };
}

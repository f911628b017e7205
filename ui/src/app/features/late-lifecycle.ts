// A side-menu entry's hooks whose owner is loaded after the window's first prompt: the owner's lifecycle is made
// as soon as it has loaded; each hook called before then waits for the load (and starts it), and the hooks run
// in the order they were called.

import type { LateLoad } from '../core/first-prompt-loads';
import { SideMenuLifecycle } from './feature-definition';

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

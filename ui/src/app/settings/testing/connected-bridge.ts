// A bridge to a fake core that has greeted the page, made the page's shared bridge for the test.

import { CoreBridge } from '../../bridge/core-bridge';
import { useCoreBridge } from '../../bridge/ipc';
import { FakeCore, settle } from '../../testing/fake-core';

export async function connectedBridge(core: FakeCore): Promise<CoreBridge> {
  const bridge = new CoreBridge(core, 'page');
  useCoreBridge(bridge);
  const connected = bridge.connect();
  await settle();
  core.send(0, new Uint8Array());
  await connected;
  return bridge;
}

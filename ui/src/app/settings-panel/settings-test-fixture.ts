// For tests: a loaded ConfigService over an in-memory settings file, with the features' settings and the
// notification sources, as a window has it.

import { ConfigService } from '../settings/config-service';
import { featureSettingsExtension } from '../settings/config-schema';
import { settingsDocument } from '../settings/settings-document';
import { renderDefaultsText } from '../settings/testing/defaults-text';
import { FakeSettingsFiles } from '../settings/testing/fake-settings-files';

export const TEST_CONFIG_PATH = '/home/u/.velto/velto.config';

export async function loadedConfig(fileText = '', overrides = ''): Promise<{ service: ConfigService; files: FakeSettingsFiles }> {
  const files = new FakeSettingsFiles();
  files.files.set(TEST_CONFIG_PATH, fileText);
  const defaults = renderDefaultsText();
  const service = new ConfigService({
    files,
    sources: { defaultConfigText: async () => defaults, cliOverrides: async () => overrides },
    paths: { configDir: () => '/home/u/.velto', configFilePath: () => TEST_CONFIG_PATH },
    reporter: { reportException: () => undefined },
    log: { info: () => undefined, warn: () => undefined, error: () => undefined },
    platform: 'linux',
    timers: { set: () => 0, clear: () => undefined },
  });
  await service.load({ extensions: [featureSettingsExtension()], notificationSources: settingsDocument.notificationSources });
  return { service, files };
}

export const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

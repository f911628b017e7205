// The texts of the shell-integration scripts. The scripts live as plain files in ui/shell-integration/<version>/
// (where the host's tests run them in real shells) and are bundled as text through the import attribute
// { loader: 'text' }.

import bashBootstrap from '../../../shell-integration/1.3.1/bash/bootstrap.bash' with { loader: 'text' };
import bashIntegration from '../../../shell-integration/1.3.1/bash/integration.bash' with { loader: 'text' };
import pwshBootstrap from '../../../shell-integration/1.3.1/pwsh/bootstrap.ps1' with { loader: 'text' };
import pwshLineEditor from '../../../shell-integration/1.3.1/pwsh/line-editor.ps1' with { loader: 'text' };
import zshBootstrap from '../../../shell-integration/1.3.1/zsh/bootstrap.zsh' with { loader: 'text' };
import zshIntegration from '../../../shell-integration/1.3.1/zsh/integration.zsh' with { loader: 'text' };
import zshProfile from '../../../shell-integration/1.3.1/zsh/.zprofile' with { loader: 'text' };
import zshEnv from '../../../shell-integration/1.3.1/zsh/.zshenv' with { loader: 'text' };

import { IntegrationFile, integrationFilesOf, IntegrationShell } from './integration-files';

export const BASH_INTEGRATION_FILES: readonly IntegrationFile[] = [
  { relativePath: 'bash/bootstrap.bash', content: bashBootstrap },
  { relativePath: 'bash/integration.bash', content: bashIntegration },
];
export const ZSH_INTEGRATION_FILES: readonly IntegrationFile[] = [
  { relativePath: 'zsh/bootstrap.zsh', content: zshBootstrap },
  { relativePath: 'zsh/.zshrc', content: zshBootstrap },
  { relativePath: 'zsh/.zshenv', content: zshEnv },
  { relativePath: 'zsh/.zprofile', content: zshProfile },
  { relativePath: 'zsh/integration.zsh', content: zshIntegration },
];
export const PWSH_INTEGRATION_FILES: readonly IntegrationFile[] = [
  { relativePath: 'pwsh/bootstrap.ps1', content: pwshBootstrap },
  { relativePath: 'pwsh/line-editor.ps1', content: pwshLineEditor },
];

export const INTEGRATION_SCRIPTS: Record<IntegrationShell, readonly IntegrationFile[]> = {
  bash: BASH_INTEGRATION_FILES,
  zsh: ZSH_INTEGRATION_FILES,
  pwsh: PWSH_INTEGRATION_FILES,
};

// Every file of the three shells, bash, zsh and PowerShell in this order: what the host installs.
export const ALL_INTEGRATION_FILES: readonly IntegrationFile[] = integrationFilesOf([
  BASH_INTEGRATION_FILES,
  ZSH_INTEGRATION_FILES,
  PWSH_INTEGRATION_FILES,
]);

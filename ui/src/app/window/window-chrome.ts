// The views of the window's chrome, in a chunk of their own: the chrome is built only once the window is past
// its first prompt (chrome-gate.ts), so its first script does not carry them.

export { NotificationToast } from '../notifications/notification-toast';
export { SelectedWorkspaceHeader } from './selected-workspace-header';
export { WorkspaceEditDialog } from './workspace-side';
export { ConfirmDialogsHost } from './confirm-dialogs-host';
export { MenuButton } from './menu-button';

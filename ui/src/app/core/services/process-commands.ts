// The process commands of one terminal: its process tree and the termination of its processes. Every command
// rejects with a HostError.

import { Injectable } from '@angular/core';
import { invokeHostCommand } from '../../bridge/ipc';

export type ProcessStatus = 'Running' | 'Sleeping' | 'Idle' | 'Stopped' | 'Zombie' | 'Dead' | 'Other';

export interface ProcessDetails {
  processId: number;
  parentProcessId: number | null;
  name: string;
  currentWorkingDirectory: string | null;
  status: ProcessStatus;
  runTimeSeconds: number;
  memoryBytes: number;
}

export interface ProcessTreeSnapshot {
  rootProcessId: number;
  rootProcess: ProcessDetails;
  descendants: ProcessDetails[];
}

@Injectable({ providedIn: 'root' })
export class ProcessCommands {
  processTree(terminalId: string): Promise<ProcessTreeSnapshot> {
    return invokeHostCommand('pty_get_process_tree_by_terminal_id', { terminalId });
  }

  async terminateProcess(terminalId: string, processId: number): Promise<void> {
    await invokeHostCommand('pty_terminate_process', { terminalId, processId });
  }

  async terminateForegroundJob(terminalId: string): Promise<void> {
    await invokeHostCommand('pty_terminate_foreground_job', { terminalId });
  }
}

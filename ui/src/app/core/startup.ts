// What runs when a window's page loads: the environment step, then the interface with its services bound, or,
// when either fails, a page that says so. The bridge check page ("#bridge-check", "#bench") needs no
// environment and starts on its own.

import {
  ApplicationConfig,
  isDevMode,
  inject,
  provideAppInitializer,
  provideZonelessChangeDetection,
} from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { App, BridgeCheckApp } from '../app';
import { EnvironmentService } from './environment-service';
import { FAULT_REPORTER, LoggedFaults } from './fault-reporter';
import { Logger } from './logger';
import { PathService } from './services/app-services';

const BRIDGE_CHECK_PAGES = ['#bridge-check', '#bench'];

export function appConfig(environment: EnvironmentService, logger: Logger): ApplicationConfig {
  return {
    providers: [
      provideZonelessChangeDetection(),
      { provide: Logger, useValue: logger },
      { provide: EnvironmentService, useValue: environment },
      { provide: FAULT_REPORTER, useClass: LoggedFaults },
      provideAppInitializer(() => inject(Logger).initialize()),
    ],
  };
}

// Replaces the page with the reason the window could not start.
export function showStartupFailure(error: unknown): void {
  console.error(error);
  const failure = document.createElement('div');
  failure.className = 'startup-failure';
  const heading = document.createElement('h1');
  heading.textContent = 'Velto could not start';
  const reason = document.createElement('pre');
  reason.textContent = error instanceof Error ? error.message : String(error);
  const hint = document.createElement('p');
  hint.textContent = 'The log file in the Velto directory has the details.';
  failure.append(heading, reason, hint);
  document.body.replaceChildren(failure);
}

export async function startPage(): Promise<void> {
  if (BRIDGE_CHECK_PAGES.includes(location.hash)) {
    await bootstrapApplication(BridgeCheckApp, { providers: [provideZonelessChangeDetection()] }).catch(
      showStartupFailure,
    );
    return;
  }
  try {
    const logger = new Logger();
    const environment = new EnvironmentService(new PathService(), logger, isDevMode());
    await environment.load();
    await bootstrapApplication(App, appConfig(environment, logger));
  } catch (error: unknown) {
    showStartupFailure(error);
  }
}

import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { DialogService } from '../shared/dialog';
import { ReachableDialog } from './remote-dialogs';
import { relayOf } from './remote-model';

describe('the question whether to make this machine reachable', () => {
  afterEach(() => document.querySelectorAll('.app-dialog-container').forEach((element) => element.remove()));

  const ask = (relaySetting: unknown) => {
    const ref = TestBed.inject(DialogService).open<boolean>(ReachableDialog, { data: { relay: relayOf(relaySetting) } });
    TestBed.tick();
    const text = document.querySelector('.app-dialog-container')?.textContent ?? '';
    return { ref, text: text.replace(/\s+/g, ' ') };
  };

  it.each([
    ['an empty setting (no relay set yet)', ''],
    ['no setting at all', undefined],
    ['a relay switched off', 'off'],
  ])('with %s offers the local network only and says how to set a relay', (_, setting) => {
    const { ref, text } = ask(setting);
    expect(text).toContain('only machines in your local network can reach it');
    expect(text).toContain('feature.remote.relay = https://');
    expect(text).not.toContain('It connects to');
    ref.close(false);
  });

  it('with a relay names the relay it connects to', () => {
    const { ref, text } = ask('https://relay.example.org:8443/?discovery=7900');
    expect(text).toContain('It connects to relay.example.org, so machines in other networks reach it.');
    expect(text).not.toContain('local network can reach it');
    ref.close(false);
  });
});

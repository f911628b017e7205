// `GitAvatars`: the authors' pictures of the history and the commit panel. A picture is looked up once per
// e-mail address and window: a kept one is used at once, and one older than a week (or none) is downloaded
// again from the avatar image service and kept as a data URL text in the Velto home's "cache/avatars" folder.
// Every failure counts as no picture.
//
// Page thread; one per window.

import { Injectable, signal } from '@angular/core';
import { invoke } from '../../bridge/ipc';
import { pageAvatarService } from '../../bridge/webview-transport';

export const AVATAR_SIZE_PX = 56;
export const REFRESH_AFTER_MS = 7 * 86_400_000;
export const DROP_AFTER_MS = 30 * 86_400_000;
export const MAX_KEPT = 2000;
const KEPT_NAME = /^([0-9a-f]{64})-(\d+)\.txt$/;

export interface KeptAvatar {
  name: string;
  at: number;
}

// Which kept files to use and which to remove when the folder is first read: files that do not match the
// name pattern are left alone; files older than 30 days, older duplicates of a hash and all beyond the
// newest 2000 hashes go.
export function planKeptAvatars(names: readonly string[], now: number): { kept: Map<string, KeptAvatar>; remove: string[] } {
  const newest = new Map<string, KeptAvatar>();
  const remove: string[] = [];
  for (const name of names) {
    const match = KEPT_NAME.exec(name);
    if (!match) continue;
    const [hash, at] = [match[1], Number(match[2])];
    if (now - at > DROP_AFTER_MS) {
      remove.push(name);
      continue;
    }
    const other = newest.get(hash);
    if (!other) newest.set(hash, { name, at });
    else if (other.at < at) {
      remove.push(other.name);
      newest.set(hash, { name, at });
    } else remove.push(name);
  }
  const ordered = [...newest.entries()].sort((a, b) => b[1].at - a[1].at);
  for (const [, avatar] of ordered.slice(MAX_KEPT)) remove.push(avatar.name);
  return { kept: new Map(ordered.slice(0, MAX_KEPT)), remove };
}

export function emailKey(email: string): string {
  return email.trim().toLowerCase();
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export const AVATAR_SERVICE = 'https://www.gravatar.com';

// A 56-pixel picture, or the service's generated pattern for an address it has no picture of.
export function avatarAddress(hash: string, service = AVATAR_SERVICE): string {
  return `${service}/avatar/${hash}?s=${AVATAR_SIZE_PX}&d=identicon`;
}

export interface AvatarStore {
  folder(): Promise<string>;
  list(folder: string): Promise<string[]>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  remove(path: string): Promise<void>;
  download(url: string): Promise<string | undefined>;
  now(): number;
}

async function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

export const desktopAvatarStore: AvatarStore = {
  folder: async () => {
    const home = await invoke<string>('get_velto_home_dir', { devMode: false });
    const folder = `${home.replace(/\/+$/, '')}/cache/avatars`;
    await invoke('plugin:fs|mkdir', { path: folder, options: { recursive: true } });
    return folder;
  },
  list: async (folder) =>
    (await invoke<{ name: string; isFile: boolean }[]>('plugin:fs|read_dir', { path: folder })).filter((e) => e.isFile).map((e) => e.name),
  read: (path) => invoke<string>('plugin:fs|read_text_file', { path }),
  write: async (path, text) => void (await invoke('plugin:fs|write_text_file', { path, data: text })),
  remove: async (path) => void (await invoke('plugin:fs|remove', { path })),
  download: async (url) => {
    const response = await fetch(url);
    if (!response.ok || !(response.headers.get('content-type') ?? '').startsWith('image/')) return undefined;
    return blobToDataUrl(await response.blob());
  },
  now: () => Date.now(),
};

export class GitAvatarsModel {
  // Picture per e-mail key: a data URL, null for none, absent while unknown.
  readonly pictures = signal<ReadonlyMap<string, string | null>>(new Map());
  private readonly asked = new Set<string>();
  private folder?: Promise<{ path: string; kept: Map<string, KeptAvatar> } | undefined>;

  constructor(
    private readonly store: AvatarStore,
    private readonly service = AVATAR_SERVICE,
  ) {}

  // The picture for an e-mail address, or undefined; the first ask starts the lookup.
  pictureOf(email: string): string | undefined {
    const key = emailKey(email);
    if (!key) return undefined;
    if (!this.asked.has(key)) {
      this.asked.add(key);
      void this.lookUp(key);
    }
    return this.pictures().get(key) ?? undefined;
  }

  // An image that did not load: no picture for that address, and its kept file goes.
  async failed(email: string): Promise<void> {
    const key = emailKey(email);
    this.set(key, null);
    const folder = await this.readFolder();
    if (!folder) return;
    const hash = await sha256Hex(key).catch(() => undefined);
    const kept = hash ? folder.kept.get(hash) : undefined;
    if (hash && kept) {
      folder.kept.delete(hash);
      await this.store.remove(`${folder.path}/${kept.name}`).catch(() => undefined);
    }
  }

  private async lookUp(key: string): Promise<void> {
    try {
      const hash = await sha256Hex(key);
      const folder = await this.readFolder();
      const kept = folder?.kept.get(hash);
      if (folder && kept) {
        const text = await this.store.read(`${folder.path}/${kept.name}`).catch(() => undefined);
        if (text) this.set(key, text);
        if (text && this.store.now() - kept.at <= REFRESH_AFTER_MS) return;
      }
      const picture = await this.store.download(avatarAddress(hash, this.service)).catch(() => undefined);
      if (!picture) {
        if (!this.pictures().get(key)) this.set(key, null);
        return;
      }
      this.set(key, picture);
      if (!folder) return;
      const at = this.store.now();
      const name = `${hash}-${at}.txt`;
      await this.store.write(`${folder.path}/${name}`, picture).catch(() => undefined);
      if (kept) await this.store.remove(`${folder.path}/${kept.name}`).catch(() => undefined);
      folder.kept.set(hash, { name, at });
    } catch {
      this.set(key, null);
    }
  }

  private readFolder(): Promise<{ path: string; kept: Map<string, KeptAvatar> } | undefined> {
    this.folder ??= (async () => {
      try {
        const path = await this.store.folder();
        const { kept, remove } = planKeptAvatars(await this.store.list(path), this.store.now());
        await Promise.all(remove.map((name) => this.store.remove(`${path}/${name}`).catch(() => undefined)));
        return { path, kept };
      } catch {
        return undefined;
      }
    })();
    return this.folder;
  }

  private set(key: string, picture: string | null): void {
    this.pictures.update((pictures) => new Map(pictures).set(key, picture));
  }
}

@Injectable({ providedIn: 'root', useFactory: () => new GitAvatars(desktopAvatarStore, pageAvatarService(AVATAR_SERVICE)) })
export class GitAvatars extends GitAvatarsModel {}

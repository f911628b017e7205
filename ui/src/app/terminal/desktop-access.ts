// What the terminals of a window use of the desktop through the window shell: the clipboard (text, and images
// saved to a file for pasting their path), the opener for addresses and files, this machine's host name and
// the user's home directory. One shared instance per page.

import { Injectable } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { ClipboardAccess, ClipboardImage } from './clipboard-handler';

interface RgbaImage {
  width: number;
  height: number;
  rgba: string;
}

// The PNG of an RGBA image, as Base64.
function pngOf(image: RgbaImage): string | undefined {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext('2d');
  if (!context || image.width <= 0 || image.height <= 0) return undefined;
  const bytes = Uint8ClampedArray.from(atob(image.rgba), (char) => char.charCodeAt(0));
  if (bytes.length !== image.width * image.height * 4) return undefined;
  context.putImageData(new ImageData(bytes, image.width, image.height), 0, 0);
  return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

@Injectable({ providedIn: 'root' })
export class DesktopAccess implements ClipboardAccess {
  private hostName?: string;
  private homeDirectory?: string;

  constructor() {
    void invoke<string>('plugin:os|hostname')
      .then((name) => (this.hostName = name))
      .catch(() => undefined);
    void invoke<string>('plugin:path|resolve_directory', { directory: 'home' })
      .then((home) => (this.homeDirectory = home))
      .catch(() => undefined);
  }

  get localHostName(): string {
    return this.hostName ?? 'localhost';
  }

  get home(): string | undefined {
    return this.homeDirectory;
  }

  readText(): Promise<string> {
    return invoke<string>('plugin:clipboard-manager|read_text');
  }

  async writeText(text: string): Promise<void> {
    await invoke('plugin:clipboard-manager|write_text', { text });
  }

  readPrimaryText(): Promise<string> {
    return invoke<string>('plugin:clipboard-manager|read_primary_text');
  }

  async writePrimaryText(text: string): Promise<void> {
    await invoke('plugin:clipboard-manager|write_primary_text', { text });
  }

  async readImage(): Promise<ClipboardImage | undefined> {
    let image: RgbaImage;
    try {
      image = await invoke<RgbaImage>('plugin:clipboard-manager|read_image');
    } catch {
      return undefined;
    }
    const pngBase64 = pngOf(image);
    return pngBase64 ? { pngBase64 } : undefined;
  }

  saveImage(image: ClipboardImage): Promise<string> {
    return invoke<string>('save_clipboard_image_to_file', { base64Data: image.pngBase64, extension: 'png' });
  }

  async openUrl(url: string): Promise<void> {
    await invoke('plugin:opener|open_url', { url });
  }

  async openPath(path: string): Promise<void> {
    await invoke('plugin:opener|open_path', { path });
  }
}

// The shape of the script interface that the shell injects into every view. Only this folder
// reads the global; everything else goes through client.ts.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface ChannelHandle {
  id: number;
  toJSON(): string;
}

export interface MurlowenBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  channel(handler: (message: unknown) => void): ChannelHandle;
  convertFileSrc(path: string): string;
  /** Where the media engine plays a recording from (the shell's loopback media server). */
  mediaSrc(path: string): string;
  windowLabel: string;
}

declare global {
  interface Window {
    __MURLOWEN__?: MurlowenBridge;
  }
}

export function bridge(): MurlowenBridge {
  const b = typeof window === "undefined" ? undefined : window.__MURLOWEN__;
  if (!b) throw new Error("shell bridge unavailable");
  return b;
}

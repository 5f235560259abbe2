// An in-memory stand-in for the shell's script interface, for tests: records every call, answers
// commands from handlers the test registers, and delivers events like the shell does.
import type { ChannelHandle, MurlowenBridge, ShellEvent } from "./bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge implements MurlowenBridge {
  windowLabel: string;
  calls: RecordedCall[] = [];
  emitted: ShellEvent[] = [];
  private handlers = new Map<string, CommandHandler>();
  private listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  private channels = new Map<number, { handler: (m: unknown) => void; next: number; held: Map<number, unknown> }>();
  private nextChannel = 1;

  constructor(windowLabel = "main") {
    this.windowLabel = windowLabel;
  }

  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commandNames(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const h = this.handlers.get(cmd);
    if (!h) return Promise.reject(`unknown command ${cmd}`);
    try {
      return Promise.resolve(h(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => {
      set.delete(handler);
    });
  }

  emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload });
    this.dispatch(event, payload);
    return Promise.resolve();
  }

  /** Delivers an event to every listener, as the shell does. */
  dispatch(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  channel(handler: (message: unknown) => void): ChannelHandle {
    const id = this.nextChannel++;
    this.channels.set(id, { handler, next: 0, held: new Map() });
    return { id, toJSON: () => `__CHANNEL__:${id}` };
  }

  /** Sends one numbered message on a channel; early ones wait for the gap to fill. */
  sendChannel(id: number, index: number, message: unknown): void {
    const ch = this.channels.get(id);
    if (!ch) return;
    ch.held.set(index, message);
    while (ch.held.has(ch.next)) {
      const m = ch.held.get(ch.next);
      ch.held.delete(ch.next);
      ch.next++;
      if (m && typeof m === "object" && (m as { end?: boolean }).end === true) {
        this.channels.delete(id);
        return;
      }
      ch.handler(m);
    }
  }

  convertFileSrc(path: string): string {
    return "murlowen-asset://localhost/" + encodeURIComponent(path);
  }

  mediaSrc(path: string): string {
    return "http://127.0.0.1:9/secret/" + encodeURIComponent(path);
  }
}

export function installFakeBridge(windowLabel = "main"): FakeBridge {
  const fake = new FakeBridge(windowLabel);
  window.__MURLOWEN__ = fake;
  return fake;
}

// A modal sheet that behaves like a desktop dialog: it takes the focus when it opens, keeps Tab
// inside itself while it is the topmost sheet, gives the focus back when it closes, and is put
// away by Escape or by a click that both starts and ends on the backdrop (when it may be put away).
import { useEffect, useRef, type ReactNode } from "react";

export interface SheetProps {
  /** Classes of the sheet's box, after "sheet". */
  className: string;
  label?: string;
  /** Puts the sheet away; absent while the sheet may only be left through its own buttons. */
  onDismiss?: () => void;
  children: ReactNode;
}

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => !e.closest("[inert]"));
}

// Sheets stack in document order; only the last one open answers the keyboard.
function topmostSheet(): HTMLElement | null {
  const all = document.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]');
  return all.length > 0 ? all[all.length - 1] : null;
}

export function Sheet({ className, label, onDismiss, children }: SheetProps) {
  const ref = useRef<HTMLDivElement>(null);
  const pressedOnBackdrop = useRef(false);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  useEffect(() => {
    const sheet = ref.current!;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!sheet.contains(document.activeElement)) sheet.focus();

    const onKey = (e: KeyboardEvent) => {
      if (topmostSheet() !== sheet || e.defaultPrevented) return;
      if (e.key === "Escape") {
        if (!dismiss.current) return;
        e.preventDefault();
        dismiss.current();
      } else if (e.key === "Tab") {
        const items = focusables(sheet);
        const active = document.activeElement;
        if (items.length === 0) {
          e.preventDefault();
          sheet.focus();
        } else if (e.shiftKey && (active === items[0] || !sheet.contains(active) || active === sheet)) {
          e.preventDefault();
          items[items.length - 1].focus();
        } else if (!e.shiftKey && (active === items[items.length - 1] || !sheet.contains(active))) {
          e.preventDefault();
          items[0].focus();
        }
      }
    };
    // Focus that lands behind the sheet (a click, a script) is brought back into it.
    const onFocusIn = (e: FocusEvent) => {
      if (topmostSheet() === sheet && !sheet.contains(e.target as Node)) sheet.focus();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocusIn);
      if (before?.isConnected) before.focus();
      // The control that opened the sheet may sit under another sheet that is still open.
      const next = topmostSheet();
      if (next && next !== sheet && !next.contains(document.activeElement)) next.focus();
    };
  }, []);

  return (
    <div
      className="sheet-backdrop"
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        const both = pressedOnBackdrop.current && e.target === e.currentTarget;
        pressedOnBackdrop.current = false;
        if (both) dismiss.current?.();
      }}
    >
      <div ref={ref} className={`sheet ${className}`} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}

// How this copy was installed, which decides what the update texts may promise: a copy from the
// package is updated by the system's package manager (the in-app install refuses it), a copy put
// in place by hand updates itself.
import { useEffect, useState } from "react";
import { updater } from "../shell/client";

export type InstallKind = "byHand" | "package";

/** The install kind; "byHand" until the shell has answered (or when it cannot). */
export function useInstallKind(): InstallKind {
  const [kind, setKind] = useState<InstallKind>("byHand");
  useEffect(() => {
    let live = true;
    updater.installedByPackage().then(
      (package_) => live && setKind(package_ ? "package" : "byHand"),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return kind;
}

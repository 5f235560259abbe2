import { useEffect, useState } from "react";
import { convertFileSrc } from "../shell/client";

/**
 * A URL the web view's media engine can play for a recording. WebKitGTK hands the address of an
 * <audio> element to GStreamer, which knows none of the application's own schemes, so a recording
 * read straight from the asset protocol never plays there. The file is read through the asset
 * protocol (which keeps its scope checks) and played from an in-memory blob instead; the blob is
 * released when the file changes or the player goes away. Undefined until the file has been read,
 * and for good when it cannot be: such a player stays at rest.
 */
export function usePlayableSource(path: string | undefined): string | undefined {
  const [source, setSource] = useState<{ path: string; url: string } | null>(null);

  useEffect(() => {
    if (!path) return;
    const controller = new AbortController();
    let url: string | undefined;
    fetch(convertFileSrc(path), { signal: controller.signal })
      .then((response) => {
        if (!response.ok) throw new Error(`asset ${response.status}`);
        return response.blob();
      })
      .then((blob) => {
        if (controller.signal.aborted) return;
        url = URL.createObjectURL(blob);
        setSource({ path, url });
      })
      .catch(() => {});
    return () => {
      controller.abort();
      if (url) URL.revokeObjectURL(url);
    };
  }, [path]);

  return source && source.path === path ? source.url : undefined;
}

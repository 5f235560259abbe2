// Query flags of the page address, read once when the script loads.

export interface PageFlags {
  dictation: boolean;
  gallery: boolean;
  /** The value of `update-preview` (possibly empty), or null when absent. */
  updatePreview: string | null;
}

export function readFlags(search: string): PageFlags {
  const params = new URLSearchParams(search);
  return {
    dictation: params.has("dictation"),
    gallery: params.has("gallery"),
    updatePreview: params.has("update-preview") ? (params.get("update-preview") ?? "") : null,
  };
}

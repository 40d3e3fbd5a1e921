// The text face is asked for as soon as the script runs, not when the first rows are
// laid out: the list is then drawn once, in its own face, instead of being drawn in a
// fallback face and again when the font arrives.
export function askTextFont() {
  try {
    void document.fonts?.load('400 14px "Nunito Variable"').catch(() => undefined);
  } catch {
    // A page without the font API draws as it always did.
  }
}

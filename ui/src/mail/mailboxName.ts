// IMAP folder names come in modified UTF-7 ("Soci&AOk-t&AOk-"): the name stays
// the key sent back to the server, and only what is shown is decoded.

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

/** The readable form of a server folder name; the name itself when it is not valid modified UTF-7. */
export function mailboxDisplayName(name: string): string {
  if (!name.includes("&")) return name;
  let out = "";
  for (let i = 0; i < name.length; ) {
    const c = name[i];
    if (c !== "&") {
      out += c;
      i++;
      continue;
    }
    const end = name.indexOf("-", i + 1);
    if (end < 0) return name;
    const run = name.slice(i + 1, end);
    i = end + 1;
    if (run === "") {
      out += "&";
      continue;
    }
    let bits = 0;
    let acc = 0;
    const units: number[] = [];
    for (const ch of run) {
      const v = B64.indexOf(ch);
      if (v < 0) return name;
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 16) {
        bits -= 16;
        units.push((acc >> bits) & 0xffff);
        acc &= (1 << bits) - 1;
      }
    }
    // Left-over bits must be zero padding, and the run must not be empty of text.
    if (acc !== 0 || bits >= 6 || units.length === 0) return name;
    out += String.fromCharCode(...units);
  }
  return out;
}

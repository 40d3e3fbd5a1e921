// Times the JavaScript tokenizer over a set of texts, for the benchmark that
// sets ours beside it: reads {"tokenizer": path, "texts": path, "rounds": n}
// as argv[2..4] and prints {"load_ms", "encode_ms", "ids"} (the best round
// and the total id count, so both sides can be checked for the same work).
import { readFileSync } from "node:fs";
import { Tokenizer } from "@huggingface/tokenizers";

const [tokenizerPath, textsPath, roundsText] = process.argv.slice(2);
const texts = JSON.parse(readFileSync(textsPath, "utf8"));
const loadStart = performance.now();
const json = JSON.parse(readFileSync(tokenizerPath, "utf8"));
for (const key of ["added_tokens", "normalizer", "pre_tokenizer", "post_processor", "decoder", "truncation", "padding"]) {
  json[key] ??= key === "added_tokens" ? [] : null;
}
const tokenizer = new Tokenizer(json, {});
const loadMs = performance.now() - loadStart;
let best = Infinity;
let ids = 0;
for (let r = 0; r < Number(roundsText || 3); r++) {
  const start = performance.now();
  let count = 0;
  for (const t of texts) count += tokenizer.encode(t, { add_special_tokens: false }).ids.length;
  best = Math.min(best, performance.now() - start);
  ids = count;
}
process.stdout.write(JSON.stringify({ load_ms: loadMs, encode_ms: best, ids }));

// Reads {"tokenizer": <tokenizer.json content>, "texts": [...]} on standard
// input and prints the ids of each text, without special tokens, as one JSON
// array (null for a text the reader refused).
import { Tokenizer } from "@huggingface/tokenizers";

let input = "";
for await (const chunk of process.stdin) input += chunk;
const request = JSON.parse(input);
// The reader wants every top-level member; the test files leave some out.
for (const key of ["added_tokens", "normalizer", "pre_tokenizer", "post_processor", "decoder", "truncation", "padding"]) {
  request.tokenizer[key] ??= key === "added_tokens" ? [] : null;
}
const tokenizer = new Tokenizer(request.tokenizer, {});
const out = request.texts.map((text) => {
  try {
    return tokenizer.encode(text, { add_special_tokens: false }).ids;
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));

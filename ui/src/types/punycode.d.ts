// The RFC 3492 codec package; imported as "punycode/" so that no bundler takes the
// runtime's deprecated built-in module of the same name.
declare module "punycode/" {
  export function toUnicode(domain: string): string;
  export function toASCII(domain: string): string;
  export function decode(input: string): string;
  export function encode(input: string): string;
}

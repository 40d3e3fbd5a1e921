export * from "./languages";
export * from "./plural";
export * from "./store";
export * from "./texts";
export * from "./format";

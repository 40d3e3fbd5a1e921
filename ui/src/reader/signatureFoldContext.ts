// The open message's signature-fold state inside a conversation, for the body drawn by the
// reader's own block (which the conversation view only wraps).
import { createContext } from "react";

export const OpenSignatureFold = createContext<"open" | "closed" | null>(null);

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installInsets } from "./app/insets";
import { boot } from "./startup/boot";
import "./styles/index.css";

installInsets();
const root = createRoot(document.getElementById("root")!);
void boot((node) => root.render(<StrictMode>{node}</StrictMode>));

import { describe, expect, it, vi } from "vitest";
import { closeLayer, openLayer } from "./layers";

const popped = () => new Promise<void>((r) => window.addEventListener("popstate", () => setTimeout(r, 0), { once: true }));
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("dialog layers", () => {
  it("back closes only the upper of two dialogs, and a dialog closed by its button drops its entry", async () => {
    const start = history.length;
    const closeLower = vi.fn();
    let upper: ReturnType<typeof openLayer>;
    const closeUpper = vi.fn(() => closeLayer(upper));
    const lower = openLayer(closeLower);
    upper = openLayer(closeUpper);
    expect(history.length).toBe(start + 2);

    history.back();
    await popped();
    expect(closeUpper).toHaveBeenCalledTimes(1);
    expect(closeLower).not.toHaveBeenCalled();
    await popped(); // the entry pushed for the closing layer is taken back
    expect((history.state as { veltaLayer: number }).veltaLayer).toBe(lower.id);

    closeLayer(lower);
    await tick();
    await popped();
    expect(history.state?.veltaLayer ?? 0).toBe(0);
    expect(closeLower).not.toHaveBeenCalled();
  });
});

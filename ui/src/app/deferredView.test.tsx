import { describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { deferredView } from "./deferredView";
import { deferred } from "../testing/deferred";

const Real = ({ name }: { name: string }) => <p>real {name}</p>;
const Idle = ({ name }: { name: string }) => <p>idle {name}</p>;
const Loading = ({ name }: { name: string }) => <p>loading {name}</p>;

describe("a view loaded the first time it shows", () => {
  it("stands in while hidden without loading, loads once shown, then stays the real view", async () => {
    const code = deferred<typeof Real>();
    const load = vi.fn(() => code.promise);
    let shown = false;
    const { View } = deferredView(load, { useShown: () => shown, Idle, Loading });
    const { rerender } = render(<View name="a" />);
    expect(screen.getByText("idle a")).toBeTruthy();
    expect(load).not.toHaveBeenCalled();

    shown = true;
    rerender(<View name="b" />);
    expect(await screen.findByText("loading b")).toBeTruthy();
    await act(async () => code.resolve(Real));
    expect(screen.getByText("real b")).toBeTruthy();

    // Loaded: the view itself decides what it shows, as if it had been there from the start.
    shown = false;
    rerender(<View name="c" />);
    expect(screen.getByText("real c")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("a preload fetches the code once, and a hidden view then draws itself at once", async () => {
    const load = vi.fn(async () => Real);
    const { View, preload } = deferredView(load, { useShown: () => false, Idle });
    await Promise.all([preload(), preload()]);
    expect(load).toHaveBeenCalledTimes(1);
    render(<View name="d" />);
    expect(await screen.findByText("real d")).toBeTruthy();
  });

  it("a preload that lands while the view is hidden never shows the loading stand-in", async () => {
    const code = deferred<typeof Real>();
    const loadings: string[] = [];
    const Watched = ({ name }: { name: string }) => {
      loadings.push(name);
      return <Loading name={name} />;
    };
    const { View, preload } = deferredView(() => code.promise, { useShown: () => false, Idle, Loading: Watched });
    render(<View name="e" />);
    const loaded = preload();
    await act(async () => {
      code.resolve(Real);
      await loaded;
    });
    expect(await screen.findByText("real e")).toBeTruthy();
    expect(loadings).toEqual([]);
  });
});

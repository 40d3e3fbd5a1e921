import { describe, expect, it } from "vitest";
import { latestFirst } from "./openings";

describe("openings of one account", () => {
  it("runs three at a time, the latest waiting first, and every one in the end", async () => {
    const run = latestFirst(3);
    const started: number[] = [];
    const ends = new Map<number, () => void>();
    const done = Array.from({ length: 8 }, (_, i) =>
      run(() => {
        started.push(i);
        return new Promise<number>((resolve) => ends.set(i, () => resolve(i)));
      }),
    );
    expect(started).toEqual([0, 1, 2]);
    ends.get(1)!();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([0, 1, 2, 7]);
    for (let round = 0; round < 8; round++) {
      for (const [i, end] of ends) if (i !== 1) end();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(await Promise.all(done)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(started).toEqual([0, 1, 2, 7, 6, 5, 4, 3]);
  });

  it("tasks given in turn wait behind the latest and keep their own order", async () => {
    const run = latestFirst(1);
    const started: string[] = [];
    let end = () => {};
    const task = (name: string) => () => {
      started.push(name);
      return new Promise<void>((resolve) => (end = resolve));
    };
    const done = [run(task("open 1")), run(task("read 5"), true), run(task("unread 5"), true), run(task("open 2"))];
    for (let i = 0; i < 4; i++) {
      end();
      await new Promise((r) => setTimeout(r, 0));
    }
    await Promise.all(done);
    expect(started).toEqual(["open 1", "open 2", "read 5", "unread 5"]);
  });

  it("a failed task frees its place and fails its own caller only", async () => {
    const run = latestFirst(1);
    const failed = run(() => Promise.reject(new Error("IMAP: connection lost")));
    const next = run(() => Promise.resolve("opened"));
    await expect(failed).rejects.toThrow("IMAP: connection lost");
    await expect(next).resolves.toBe("opened");
  });
});

// Which action of the contacts settings runs (its name), or none.
export type Busy = string | null;

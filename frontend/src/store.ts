// A small observable value shared by controllers and views: views re-render
// through `useStore` when it changes.

import { useLayoutEffect, useState } from "preact/hooks";

export class Store<S> {
  private subscribers = new Set<(s: S) => void>();
  constructor(private value: S) {}

  get(): S {
    return this.value;
  }

  set(value: S): void {
    if (Object.is(value, this.value)) return;
    this.value = value;
    for (const fn of [...this.subscribers]) fn(value);
  }

  update(change: (s: S) => S): void {
    this.set(change(this.value));
  }

  subscribe(fn: (s: S) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }
}

export function useStore<S>(store: Store<S>): S {
  const [value, setValue] = useState(store.get());
  useLayoutEffect(() => {
    setValue(store.get());
    return store.subscribe(setValue);
  }, [store]);
  return value;
}

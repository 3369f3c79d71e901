// Our product mark: a crow's head in a rounded square.

export function ProductMark({ size }: { size: number }) {
  return (
    <svg class="product-mark" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect width="32" height="32" rx="8" fill="var(--accent)" />
      <path d="M8 19c2-6 7-10 13-10l4 3-4 1c1 4-1 8-6 9l-3 3v-4c-2 0-3-1-4-2z" fill="var(--accent-ink)" />
      <circle cx="19" cy="12.5" r="1.3" fill="var(--accent)" />
    </svg>
  );
}

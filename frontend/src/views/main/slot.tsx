// A section whose view is still to come names itself in its place.

export function Slot({ name, label }: { name: string; label: string }) {
  return (
    <div class="slot" data-slot={name}>
      {label}
    </div>
  );
}

// The product's mark: a hexagon whose left half is filled, with a dot at the
// centre. Each use needs its own clip id, or one SVG would clip by another's.
const HEXAGON = "M58 32 L45 54.5 L19 54.5 L6 32 L19 9.5 L45 9.5 Z";

export function HexMark({ size, color, clipId }: { size: number; color: string; clipId: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" focusable="false">
      <defs>
        <clipPath id={clipId}>
          <path d={HEXAGON} />
        </clipPath>
      </defs>
      <rect x="0" y="0" width="32" height="64" fill={color} clipPath={`url(#${clipId})`} />
      <path d={HEXAGON} fill="none" stroke={color} strokeWidth="4" strokeLinejoin="round" />
      <circle cx="32" cy="32" r="6" fill="#f0a830" />
    </svg>
  );
}

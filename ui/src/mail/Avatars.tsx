import { usePhoto } from "../stores/avatars";
import { badgeColours, badgeInitials, BADGE_CLIP, personColour, personInitials } from "./badges";

interface PersonProps {
  address: string | null | undefined;
  name?: string | null;
  /** Size class of the circle. */
  className?: string;
}

/** A person's photo, or their initials on a colour chosen by the address. */
export function PersonAvatar({ address, name, className = "h-8 w-8 text-xs" }: PersonProps) {
  const photo = usePhoto(address);
  if (photo) return <img src={photo} alt="" className={`${className} shrink-0 rounded-full object-cover`} />;
  return (
    <span
      aria-hidden
      className={`${className} ${personColour(address, name)} inline-flex shrink-0 items-center justify-center rounded-full font-semibold text-white`}
    >
      {personInitials(name, address)}
    </span>
  );
}

interface BadgeProps {
  account: { email?: string | null; displayName?: string | null; color?: string | null };
  /** Font size of the surrounding text, in px; the badge is 2.94 em wide and high. */
  size?: number;
}

/** The hexagonal badge of an account: its photo, or initials readable on its colour. */
export function AccountBadge({ account, size = 12 }: BadgeProps) {
  const photo = usePhoto(account.email);
  const box = { width: "2.94em", height: "2.94em", clipPath: BADGE_CLIP, fontSize: size } as const;
  if (photo) return <img src={photo} alt="" style={box} className="shrink-0 object-cover" />;
  const { background, text } = badgeColours(account.color);
  return (
    <span
      aria-hidden
      style={{ ...box, background, color: text }}
      className="inline-flex shrink-0 items-center justify-center font-semibold"
    >
      <span style={{ fontSize: `${0.34 * 2.94}em` }}>{badgeInitials(account.displayName, account.email)}</span>
    </span>
  );
}

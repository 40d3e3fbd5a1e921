export function AppIcon({ size, alt = "Corvane" }: { size: number; alt?: string }) {
  return <img src="/favicon.png" width={size} height={size} alt={alt} className="select-none" draggable={false} />;
}

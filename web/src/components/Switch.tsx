import { Switch as S } from "radix-ui";
import { useId } from "react";

import { cx } from "../lib/cx";

// A labelled row with the switch at its right; the label names the switch.
export function SwitchRow({
  label,
  checked,
  disabled,
  onCheckedChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onCheckedChange: (checked: boolean) => void;
}) {
  const id = useId();
  return (
    <div className={cx("flex items-center justify-between gap-4 py-3 text-[0.8125rem]", disabled && "opacity-40")}>
      <label htmlFor={id}>{label}</label>
      <S.Root
        id={id}
        checked={checked}
        disabled={disabled}
        onCheckedChange={onCheckedChange}
        className={cx(
          "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors duration-(--duration-state) ease-(--motion-ease)",
          "bg-black/15 data-[state=checked]:bg-primary",
          "outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background",
        )}
      >
        <S.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white transition-transform duration-(--duration-state) ease-(--motion-ease) data-[state=checked]:translate-x-[1.125rem]" />
      </S.Root>
    </div>
  );
}

import type { ComponentProps } from "react";

import { cx } from "../lib/cx";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "destructive";
export type ButtonSize = "default" | "small" | "icon";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-primary text-primary-foreground hover:bg-primary-hover",
  secondary: "bg-secondary text-secondary-foreground hover:bg-accent",
  ghost: "text-muted-foreground hover:bg-secondary hover:text-foreground",
  destructive: "bg-destructive text-white",
};

const SIZES: Record<ButtonSize, string> = {
  default: "h-8 px-2.5 text-[0.8125rem]",
  small: "h-8 px-2.5 text-xs",
  icon: "size-8 justify-center",
};

export const FOCUS_RING =
  "outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background";

export function buttonClass(
  variant: ButtonVariant = "secondary",
  size: ButtonSize = "default",
  extra?: string,
) {
  return cx(
    "inline-flex shrink-0 items-center gap-1.5 rounded-md font-medium whitespace-nowrap select-none",
    "transition-colors duration-(--duration-state) ease-(--motion-ease)",
    "disabled:pointer-events-none disabled:opacity-45 [&_svg]:size-4 [&_svg]:shrink-0",
    FOCUS_RING,
    VARIANTS[variant],
    SIZES[size],
    extra,
  );
}

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant, size, className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={buttonClass(variant, size, className)} {...rest} />;
}

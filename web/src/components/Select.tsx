import { ChevronDown } from "lucide-react";
import { DropdownMenu } from "radix-ui";

import { cx } from "../lib/cx";
import { buttonClass } from "./Button";
import { MENU_ITEM, MenuContent } from "./Menu";

export interface SelectOption {
  value: string;
  label: string;
}

// A small button naming the current option ("None" when none matches) that
// opens a single-choice menu aligned to its right end.
export function Select({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
}) {
  const current = options.find((option) => option.value === value);
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger
        aria-label={label}
        disabled={disabled}
        className={buttonClass("secondary", "small", "min-w-24 justify-between bg-card")}
      >
        <span>{current ? current.label : "None"}</span>
        <ChevronDown aria-hidden className="text-muted-foreground" />
      </DropdownMenu.Trigger>
      <MenuContent align="end" sideOffset={4}>
        <DropdownMenu.RadioGroup value={value} onValueChange={onChange}>
          {options.map((option) => (
            <DropdownMenu.RadioItem
              key={option.value}
              value={option.value}
              className={cx(
                MENU_ITEM,
                "data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground",
              )}
            >
              {option.label}
            </DropdownMenu.RadioItem>
          ))}
        </DropdownMenu.RadioGroup>
      </MenuContent>
    </DropdownMenu.Root>
  );
}

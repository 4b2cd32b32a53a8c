// A number that counts from its previous value to a new one; assistive
// technology reads only the final value.
import { useEffect, useRef, useState } from "react";
import { cx } from "./class_names";
import { readEasing, readMotionMs } from "./motion";
import { useBundle } from "./use_bundle";

export interface CountUpProps {
  value: number;
  format?: (value: number) => string;
  fromZero?: boolean;
  className?: string;
}

export function CountUp({ value, format, fromZero = true, className }: CountUpProps) {
  const { fmt } = useBundle();
  const show = format ?? ((v: number) => fmt.number(v));
  const [current, setCurrent] = useState(fromZero ? 0 : value);
  const shown = useRef(fromZero ? 0 : value);

  useEffect(() => {
    const from = shown.current;
    const duration = readMotionMs("--motion-count");
    if (duration === 0 || from === value || !Number.isFinite(value)) {
      shown.current = value;
      setCurrent(value);
      return;
    }
    const ease = readEasing("--ease-data");
    const whole = Number.isInteger(from) && Number.isInteger(value);
    let frame = 0;
    const start = performance.now();
    const step = (now: number) => {
      const p = Math.min(1, (now - start) / duration);
      let v = from + (value - from) * ease(p);
      if (whole) v = Math.round(v);
      if (p >= 1) v = value;
      shown.current = v;
      setCurrent(v);
      if (p < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [value]);

  return (
    <span className={cx("vx-count", "vx-numeric", className)}>
      <span aria-hidden="true">{show(current)}</span>
      <span className="vx-visually-hidden">{show(value)}</span>
    </span>
  );
}

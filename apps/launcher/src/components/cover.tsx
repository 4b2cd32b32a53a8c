// A game's cover art in one of four shapes, with a letter placeholder and a
// blurred fill behind landscape art shown in a portrait frame.
import { useState, type SyntheticEvent } from "react";
import { cx } from "./class_names";

export type CoverShape = "arch" | "slab" | "wide" | "square";
export type CoverFit = "auto" | "fallback" | "cover";

const SIZES: Record<CoverShape, [number, number]> = {
  arch: [600, 900],
  slab: [600, 900],
  wide: [1232, 706],
  square: [600, 600],
};

/** Landscape art (wider than 1.15 times its height) that is not a vector image. */
export function isLandscapeArt(width: number, height: number, src: string): boolean {
  return width > height * 1.15 && !/\.svg(?:$|[?#])/i.test(src) && !src.startsWith("data:image/svg");
}

export interface CoverProps {
  src?: string | null;
  alt?: string;
  shape?: CoverShape;
  fit?: CoverFit;
  placeholder?: string;
  loading?: "lazy" | "eager";
  /** Asks the web view to fetch the art before other images (the art at the top of a page). */
  priority?: boolean;
  className?: string;
}

export function Cover({ src, alt = "", shape = "arch", fit = "auto", placeholder, loading = "lazy", priority, className }: CoverProps) {
  const [landscape, setLandscape] = useState(false);
  const [width, height] = SIZES[shape];
  const portrait = shape === "arch" || shape === "slab";
  const doubled = portrait && !!src && (fit === "fallback" || (fit === "auto" && landscape));
  const onLoad = (e: SyntheticEvent<HTMLImageElement>) => {
    const img = e.currentTarget;
    setLandscape(isLandscapeArt(img.naturalWidth, img.naturalHeight, img.currentSrc || img.src));
  };
  return (
    <div className={cx("vx-cover", `vx-cover-${shape}`, shape === "arch" && "is-arch", doubled && "is-wide", className)}>
      {src ? (
        <>
          {doubled && <img className="vx-cover-fill" src={src} alt="" aria-hidden="true" decoding="async" loading={loading} />}
          <img className="vx-cover-img" src={src} alt={alt} width={width} height={height} decoding="async" loading={loading} fetchPriority={priority ? "high" : undefined} onLoad={onLoad} />
        </>
      ) : (
        <span className="vx-cover-placeholder" aria-hidden="true">
          {(placeholder ?? "").slice(0, 1)}
        </span>
      )}
    </div>
  );
}

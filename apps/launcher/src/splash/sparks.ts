// The spark layer of the launch animation: embers rising while the mark heats,
// a burst at the strike, then a slow drift of embers.
export interface Sparks {
  start(): void;
  stop(): void;
}

const MAX_PARTICLES = 340;
const MAX_STEP = 1 / 30;
const MAX_RATIO = 1.5;
const FALLBACK_COLOUR = "#FF6A2B";

interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  age: number;
  life: number;
  size: number;
  phase: number;
  spark: boolean;
}

const between = (lo: number, hi: number) => lo + Math.random() * (hi - lo);

export function createSparks(splash: HTMLElement, heatMs: number): Sparks | null {
  const canvas = splash.querySelector<HTMLCanvasElement>("canvas.cl-launch-sparks");
  const mark = splash.querySelector<SVGElement>(".cl-launch-mark");
  const glow = splash.querySelector<HTMLElement>(".cl-launch-glow");
  const ctx = canvas?.getContext("2d") ?? null;
  if (!canvas || !mark || !ctx) return null;

  const style = getComputedStyle(splash);
  const colour = (name: string) => style.getPropertyValue(name).trim() || FALLBACK_COLOUR;
  const peak = colour("--heat-peak");
  const hot = colour("--heat-hot");
  const warm = colour("--heat-warm");

  const particles: Particle[] = [];
  const startedAt = performance.now();
  let frame = 0;
  let last = -1;
  let carry = 0;
  let struck = false;
  let width = 0;
  let height = 0;
  let running = false;

  const resize = () => {
    const ratio = Math.min(window.devicePixelRatio || 1, MAX_RATIO);
    width = window.innerWidth;
    height = window.innerHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  };

  // The CSS timeline's own clock when the glow's endless animation exists, so
  // the burst lands on the strike even when the page was slow to start.
  const clock = (): number => {
    const endless = glow
      ?.getAnimations?.()
      .find((a) => a.effect?.getTiming().iterations === Infinity);
    const t = endless?.currentTime;
    if (typeof t === "number") return t / 1000;
    return (performance.now() - startedAt) / 1000;
  };

  const add = (p: Particle) => {
    if (particles.length < MAX_PARTICLES) particles.push(p);
  };

  const markBox = () => mark.getBoundingClientRect();

  const emitEmber = (intensity: number) => {
    const box = markBox();
    const cx = box.left + box.width / 2;
    if (Math.random() < intensity * 0.55) {
      add({
        x: cx + between(-35, 35),
        y: box.bottom - Math.random() * 40,
        vx: between(-20, 20),
        vy: -between(70, 210),
        age: 0,
        life: between(1.2, 2.6),
        size: between(1, 2.6),
        phase: Math.random() * 6.3,
        spark: false,
      });
    } else {
      const spread = (Math.random() + Math.random() + Math.random() - 1.5) * 0.34 * width;
      add({
        x: width / 2 + spread,
        y: height + 8,
        vx: between(-15, 15),
        vy: -(50 + Math.random() * 110 + intensity * 160),
        age: 0,
        life: between(2.6, 5.2),
        size: between(0.8, 2.8),
        phase: Math.random() * 6.3,
        spark: false,
      });
    }
  };

  const burst = () => {
    const box = markBox();
    const ox = box.left + box.width / 2;
    const oy = box.top + box.height * 0.55;
    for (let i = 0; i < 190; i++) {
      const side = Math.random() < 0.5 ? -1 : 1;
      const angle =
        Math.random() < 0.75 ? (Math.random() * 2 - 1) * 0.95 + (side < 0 ? Math.PI : 0) : Math.random() * Math.PI * 2;
      const speed = 260 + Math.random() ** 1.6 * 1250;
      add({
        x: ox + between(-15, 15),
        y: oy + between(-15, 15),
        vx: Math.cos(angle) * speed,
        vy: Math.sin(angle) * speed - 120,
        age: 0,
        life: between(0.45, 1.35),
        size: between(0.9, 2.8),
        phase: Math.random() * 6.3,
        spark: true,
      });
    }
    for (let i = 0; i < 44; i++) {
      const angle = Math.random() * Math.PI * 2;
      const speed = between(60, 280);
      add({
        x: ox,
        y: oy,
        vx: Math.cos(angle) * speed,
        vy: Math.sin(angle) * speed - 60,
        age: 0,
        life: between(1.6, 3.2),
        size: between(1, 2.8),
        phase: Math.random() * 6.3,
        spark: false,
      });
    }
  };

  const tick = () => {
    frame = requestAnimationFrame(tick);
    const t = clock();
    const step = last < 0 ? 0 : Math.min(Math.max(t - last, 0), MAX_STEP);
    last = t;
    const heat = heatMs / 1000;
    const progress = heat <= 0 ? 1 : Math.min(t / heat, 1);
    if (!struck && t >= heat) {
      struck = true;
      burst();
    }
    const rate = struck ? 14 : 10 + 90 * progress * progress;
    const intensity = struck ? 0.15 : progress;
    carry += rate * step;
    while (carry >= 1) {
      carry -= 1;
      emitEmber(intensity);
    }

    ctx.clearRect(0, 0, width, height);
    ctx.globalCompositeOperation = "lighter";
    for (let i = particles.length - 1; i >= 0; i--) {
      const p = particles[i]!;
      p.age += step;
      if (p.age >= p.life) {
        // Move the last particle into the dead one's place.
        particles[i] = particles[particles.length - 1]!;
        particles.pop();
        continue;
      }
      if (p.spark) {
        const drag = Math.exp(-2.4 * step);
        p.vx *= drag;
        p.vy = p.vy * drag + 900 * step;
      } else {
        p.vy -= 26 * step;
        p.vx += Math.sin(p.phase + p.age * 2.6) * 40 * step;
      }
      p.x += p.vx * step;
      p.y += p.vy * step;
      const f = p.age / p.life;
      const colour = f < 0.22 ? peak : f < 0.6 ? hot : warm;
      if (p.spark) {
        ctx.globalAlpha = 1 - f * f;
        ctx.strokeStyle = colour;
        ctx.lineWidth = p.size;
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.moveTo(p.x - p.vx * 0.028, p.y - p.vy * 0.028);
        ctx.lineTo(p.x, p.y);
        ctx.stroke();
      } else {
        const alpha = Math.min(6 * f, 1) * (1 - f);
        ctx.fillStyle = colour;
        ctx.globalAlpha = alpha * 0.14;
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.size * 2.6, 0, Math.PI * 2);
        ctx.fill();
        ctx.globalAlpha = alpha;
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.size, 0, Math.PI * 2);
        ctx.fill();
      }
    }
    ctx.globalAlpha = 1;
  };

  return {
    start() {
      if (running) return;
      running = true;
      resize();
      window.addEventListener("resize", resize);
      frame = requestAnimationFrame(tick);
    },
    stop() {
      if (!running) return;
      running = false;
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", resize);
    },
  };
}

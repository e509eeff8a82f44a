// The walk of the break screen's pet, free of the page, so it can be
// checked step by step.

export const count = (clip) => (clip && Number.isInteger(clip.frames) && clip.frames > 0 ? clip.frames : 0);

// The walk's plan, free of the page: the state, the counters and x, moved on
// by `advance(dt)`; `frame()` names the clip and index to draw.
export function petPlan(form, { walking, scale, width, windowWidth, reducedMotion }) {
  const fps = form.fps;
  const walk = form.walk;
  const stop = form.stop;
  const stopFrames = count(stop);
  const has = (name) => count(form[name]) > 0;
  const fullRest = has('sit') && has('lie') && has('sleep');
  const factor = walking ? 1.5 : 1;
  const centre = (windowWidth - width) / 2;
  const advance = Array.isArray(stop?.advance_px) ? stop.advance_px : [];
  const stopLength = stopFrames ? advance.reduce((sum, px) => sum + (Number(px) || 0), 0) * scale : 0;
  const cycleLength = (walk.speed_px_per_second * scale * walk.frames) / fps;
  const walkIn = walking && !reducedMotion;
  const after = {
    stop: has('sit') ? 'sit' : 'stand',
    sit: fullRest ? 'lie' : 'sit',
    lie: 'sleep',
  };
  let state;
  if (walkIn) state = 'walk';
  else if (fullRest) state = walking ? 'sleep' : 'lie';
  else if (has('sit')) state = 'sit';
  else state = walking ? 'stand' : 'walk';
  const plan = {
    state,
    counter: 0,
    walkCounter: walk.start_from_stand ?? 0,
    x: walkIn ? -width : centre,
  };
  const enter = stopFrames ? (stop.enter_after_walk_frame ?? 0) + 1 : 0;
  const cycle = (v) => Math.floor((v - enter) / walk.frames);
  const switchTo = (next, counter = 0) => {
    plan.state = next;
    plan.counter = counter;
  };

  plan.advance = (dt) => {
    dt = Math.min(Math.max(dt, 0), 0.1);
    switch (plan.state) {
      case 'walk': {
        const before = plan.walkCounter;
        plan.walkCounter += fps * factor * dt;
        if (!walkIn) break;
        plan.x += walk.speed_px_per_second * scale * factor * dt;
        if (stopFrames) {
          const c = cycle(plan.walkCounter);
          if (c > cycle(before) && plan.x + stopLength >= centre - cycleLength / 2) {
            switchTo('stop', plan.walkCounter - (c * walk.frames + enter));
          }
        } else if (plan.x >= centre) {
          switchTo(after.stop);
        }
        break;
      }
      case 'stop': {
        const px = Number(advance[Math.floor(plan.counter)]) || 0;
        plan.x += px * scale * fps * factor * dt;
        plan.counter += fps * factor * dt;
        if (plan.counter >= stopFrames) switchTo(after.stop);
        break;
      }
      case 'sit':
      case 'lie': {
        const clip = form[plan.state];
        plan.counter += (clip.fps ?? fps) * dt;
        if (plan.counter >= clip.frames && after[plan.state] !== plan.state) switchTo(after[plan.state]);
        break;
      }
      case 'sleep':
        plan.counter += (form.sleep.fps ?? fps) * dt;
        break;
      default:
        break;
    }
  };

  const held = (n) => Math.min(Math.max(Math.floor(plan.counter), 0), n - 1);
  plan.frame = () => {
    switch (plan.state) {
      case 'walk':
        return ['walk', Math.floor(plan.walkCounter) % walk.frames];
      case 'stop':
        return ['stop', held(stopFrames)];
      case 'sit':
      case 'lie':
        return [plan.state, held(form[plan.state].frames)];
      case 'sleep':
        return ['sleep', Math.floor(plan.counter) % form.sleep.frames];
      default:
        return stopFrames ? ['stop', stopFrames - 1] : ['walk', (walk.start_from_stand ?? 0) % walk.frames];
    }
  };
  plan.fullRest = fullRest;
  return plan;
}

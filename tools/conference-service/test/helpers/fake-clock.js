'use strict';
// Simulated time for code that takes a clock {now, setTimeout, clearTimeout}: advance(ms)
// runs every timer that falls due, in time order, with now() reading its due time.

function fakeClock() {
  let now = 0;
  let timers = [];
  let nextId = 1;
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const t = { id: nextId++, at: now + Math.max(0, ms), fn };
      timers.push(t);
      return t;
    },
    clearTimeout(t) {
      timers = timers.filter((x) => x !== t);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let first = null;
        for (const t of timers) if (t.at <= end && (!first || t.at < first.at || (t.at === first.at && t.id < first.id))) first = t;
        if (!first) break;
        timers = timers.filter((x) => x !== first);
        now = Math.max(now, first.at);
        first.fn();
      }
      now = end;
    },
    pending: () => timers.length,
  };
}

module.exports = { fakeClock };

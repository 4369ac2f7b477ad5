'use strict';
// Which impairment each relayed media connection gets, and the control channel's calls
// that change it (README "Network impairment").
//
// 1. The rules are the configuration's media.sfu.impairment: the control channel's
//    calls write them there, and any change of the configuration re-applies the rule in
//    force to every connection (impairment.selectRule picks the most specific one).
// 2. One-shot blackouts are kept until they end, so that connections made meanwhile are
//    blacked out too.
// Connections are the media server's (sfu.js): {connectionId, target, relay, closed}.

const impairment = require('./impairment');

const MAX_BLACKOUT_MS = 600000;

class Impairments {
  // connections(): the media server's connections now.
  constructor({ config, connections }) {
    this.config = config;
    this.connections = connections;
    this.rules = null; // normalised, read again when the configuration changes
    this.blackouts = []; // [{selector, direction, until}]
    if (typeof config.onChange === 'function') {
      config.onChange(() => {
        this.rules = null;
        for (const c of this.connections()) this.configure(c);
      });
    }
  }

  current() {
    if (!this.rules) this.rules = impairment.normaliseRules(this.config.get('media.sfu.impairment') || []);
    return this.rules;
  }

  configure(conn) {
    if (conn.relay && !conn.closed) conn.relay.configure(impairment.selectRule(this.current(), conn.target));
  }

  // A new connection: its rule and the blackouts still running.
  apply(conn) {
    this.configure(conn);
    const now = performance.now();
    this.blackouts = this.blackouts.filter((b) => b.until > now);
    for (const b of this.blackouts) {
      if (impairment.selectorMatches(b.selector, conn.target)) conn.relay.blackout(b.until - now, b.direction);
    }
  }

  describe() {
    const now = performance.now();
    return {
      relay: this.config.get('media.sfu.relay') !== false,
      rules: this.current().map(impairment.ruleToJson),
      blackouts: this.blackouts.filter((b) => b.until > now)
        .map((b) => ({ ...b.selector, direction: b.direction, remainingMs: Math.round(b.until - now) })),
    };
  }

  write(rules) {
    this.config.patch({ 'media.sfu.impairment': rules.map(impairment.ruleToJson) });
  }

  // Adds a rule, or replaces the one with the same selector; returns it with the
  // connections that now follow it.
  setRule(raw) {
    const rule = impairment.normaliseRule(raw);
    this.write([...this.current().filter((r) => !impairment.sameSelector(r.selector, rule.selector)), rule]);
    const rules = this.current();
    const stored = rules.find((r) => impairment.sameSelector(r.selector, rule.selector));
    const affected = [...this.connections()]
      .filter((c) => c.relay && !c.closed && impairment.selectRule(rules, c.target) === stored)
      .map((c) => c.connectionId);
    return { rule: impairment.ruleToJson(rule), affected };
  }

  removeRule(rawSelector) {
    const selector = impairment.normaliseSelector(rawSelector || {}, 'selector');
    const before = this.current();
    const rules = before.filter((r) => !impairment.sameSelector(r.selector, selector));
    if (rules.length !== before.length) this.write(rules);
    return { removed: before.length - rules.length };
  }

  clear() {
    this.blackouts = [];
    this.write([]);
    for (const c of this.connections()) if (c.relay) c.relay.clearBlackout();
  }

  // {ms, direction ("up", "down", "both"), ...selector}: everything the selector matches
  // is dropped for `ms` from now.
  blackout({ ms, direction = 'both', ...rawSelector }) {
    if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0 || ms > MAX_BLACKOUT_MS) {
      throw new impairment.ImpairmentError(`ms must be a number of milliseconds, 1..${MAX_BLACKOUT_MS}`);
    }
    if (!['up', 'down', 'both'].includes(direction)) throw new impairment.ImpairmentError('direction must be "up", "down" or "both"');
    const selector = impairment.normaliseSelector(rawSelector, 'blackout');
    this.blackouts.push({ selector, direction, until: performance.now() + ms });
    const affected = [];
    for (const c of this.connections()) {
      if (c.relay && !c.closed && impairment.selectorMatches(selector, c.target)) {
        c.relay.blackout(ms, direction);
        affected.push(c.connectionId);
      }
    }
    return { ms, direction, affected };
  }
}

module.exports = { Impairments };

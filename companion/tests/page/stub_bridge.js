"use strict";

// Stands in for the program's script bridge in the page tests: records every call, answers
// get_status with the record the test gives, and lets the test emit events. A get_status call
// made while no record is given waits until the test answers it, all at once or each call on
// its own, in the order the test chooses. Loaded before main.js. `?log=N` makes debug_log answer
// N lines.
(() => {
  const listeners = new Map();
  const waiting = []; // the resolve function of each get_status call that waited, null once answered
  const realSetInterval = window.setInterval.bind(window);
  const logLines = new URLSearchParams(location.search).get("log");

  const stub = {
    calls: [], // [command, args] in call order; args null when none were passed
    status: null, // get_status's answer; while null the call stays unanswered
    failures: {}, // command: the failure text its calls are refused with
    intervals: [], // [milliseconds, function] of every setInterval of the page
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    answerStatus(record) {
      stub.status = record;
      for (let i = 0; i < waiting.length; i++) stub.answerCall(i, record);
    },
    // Answers the `index`-th get_status call that waited (from 0, in call order), if it still waits.
    answerCall(index, record) {
      const resolve = waiting[index];
      waiting[index] = null;
      if (resolve) resolve(record);
    },
    waitingCalls() {
      return waiting.length;
    },
    commands() {
      return stub.calls.map((call) => call[0]);
    },
  };

  window.setInterval = (fn, ms, ...rest) => {
    stub.intervals.push([ms, fn]);
    return realSetInterval(fn, ms, ...rest);
  };

  const answer = (command) => {
    if (Object.hasOwn(stub.failures, command)) return Promise.reject(stub.failures[command]);
    if (command === "get_status") {
      if (stub.status !== null) return Promise.resolve(stub.status);
      return new Promise((resolve) => waiting.push(resolve));
    }
    if (command === "debug_log") {
      return Promise.resolve(logLines === null ? null : Array.from({ length: Number(logLines) }, (_, i) => "line " + i));
    }
    return Promise.resolve(command === "pick_folder" ? true : null);
  };

  window.__STUB__ = stub;
  window.__VELMORA__ = Object.freeze({
    invoke(command, args) {
      stub.calls.push([command, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
      return answer(command);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
  });
})();

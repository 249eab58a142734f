#include "shell/app_context.hpp"

namespace orvex::shell {

// window.__ORVEX__ for the page. Every request goes to the "orvex" script message handler
// as one JSON text; the shell answers {"ok":bool,"value":...}: a refusal rejects the
// promise with the error text. Event listeners live in the page; the shell calls the
// emitter below to deliver the file drag-and-drop events.
std::string_view page_api_script() {
    return R"JS((() => {
  'use strict';
  if (window.__ORVEX__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.orvex) return;
  const handler = window.webkit.messageHandlers.orvex;
  const post = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.value;
  });
  const listeners = new Map();
  const api = {
    invoke(command, args) {
      return post({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    dialog: Object.freeze({
      open(options) { return post({ kind: 'dialog.open', options: options || {} }); },
    }),
    event: Object.freeze({
      listen(name, callback) {
        if (typeof callback !== 'function') return Promise.reject('callback must be a function');
        const key = String(name);
        const entry = { callback };
        if (!listeners.has(key)) listeners.set(key, new Set());
        listeners.get(key).add(entry);
        return Promise.resolve(() => { const set = listeners.get(key); if (set) set.delete(entry); });
      },
    }),
  };
  Object.defineProperty(window, '__ORVEX__', { value: Object.freeze(api), enumerable: false });
  Object.defineProperty(window, '__ORVEX_EMIT__', {
    enumerable: false,
    value: (name, payload) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry.callback({ event: name, payload }); } catch (error) { console.error(error); }
      }
    },
  });
})();
)JS";
}

}  // namespace orvex::shell

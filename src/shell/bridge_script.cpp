/*
 * Builds the JavaScript that gives a page its side of the bridge, filling three placeholders with
 * JSON literals. In the page, invoke posts a command to the native handler and settles its promise
 * from the parsed reply; emit and the link click handler go through it. Traffic the other way
 * enters through _dispatch, which calls the listeners registered for an event, and _channel, which
 * puts numbered progress messages back in order for their handler. A message with end set to true
 * closes its channel and releases the invoke calls that carry it.
 */
#include "shell/bridge_script.hpp"

#include "util/json.hpp"

namespace murlowen::shell {
namespace {

// Requests travel as {cmd, args: JSON text}; every reply is a JSON text {"ok": value} or
// {"err": text}, so a failure always reaches the page as the error text itself.
constexpr const char* kScript = R"JS(
(function () {
  'use strict';
  if (window.__MURLOWEN__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers ? handlers[HANDLER] : undefined;
  var listeners = new Map();
  var channels = new Map();
  var channelEnds = new WeakMap();
  var nextListener = 1;
  var nextChannel = 1;

  function invoke(cmd, args) {
    if (!port) return Promise.reject('the bridge is not available');
    var text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    // A call that carries progress channels settles after their last message, so the page never
    // sees the answer before the progress that preceded it.
    var ends = [];
    if (args && typeof args === 'object') {
      Object.keys(args).forEach(function (key) {
        var value = args[key];
        if (value && typeof value === 'object' && channelEnds.has(value)) ends.push(channelEnds.get(value));
      });
    }
    return port.postMessage({ cmd: String(cmd), args: text }).then(function (reply) {
      var answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      var result = answer.ok === undefined ? null : answer.ok;
      return Promise.all(ends).then(function () { return result; });
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }

  function listen(event, handler) {
    var id = nextListener++;
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      var set = listeners.get(name);
      if (set) set.delete(id);
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload })
      .then(function () {});
  }

  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (e) {
        console.error('[bridge] listener of ' + event + ' failed:', e);
      }
    });
  }

  function channel(handler) {
    var id = nextChannel++;
    var ended;
    var handle = { id: id, toJSON: function () { return '__CHANNEL__:' + id; } };
    channelEnds.set(handle, new Promise(function (resolve) { ended = resolve; }));
    channels.set(id, { handler: handler, next: 0, held: new Map(), ended: ended });
    return handle;
  }

  // Messages arrive numbered; early ones wait until the gap before them is filled.
  function channelMessage(id, index, message) {
    var c = channels.get(id);
    if (!c || index < c.next) return;
    c.held.set(index, message);
    while (c.held.has(c.next)) {
      var m = c.held.get(c.next);
      c.held.delete(c.next);
      c.next++;
      if (m && typeof m === 'object' && m.end === true) {
        channels.delete(id);
        c.ended();
        return;
      }
      try {
        c.handler(m);
      } catch (e) {
        console.error('[bridge] channel handler failed:', e);
      }
    }
  }

  function convertFileSrc(path) {
    return 'murlowen-asset://localhost/' + encodeURIComponent(String(path));
  }

  // The address the media engine plays a recording from (the shell's loopback media server);
  // the asset address when the shell has none.
  var MEDIA = MEDIA_BASE;
  function mediaSrc(path) {
    return MEDIA ? MEDIA + encodeURIComponent(String(path)) : convertFileSrc(path);
  }

  // Links that ask for a new window (or are clicked with Control or Shift) open in the system's
  // handler instead of the web view, when the page has not handled the click itself.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { link = path[i]; break; }
    }
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) {
      console.error('[opener] ' + err);
    });
  });

  Object.defineProperty(window, '__MURLOWEN__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      emit: emit,
      channel: channel,
      convertFileSrc: convertFileSrc,
      mediaSrc: mediaSrc,
      windowLabel: LABEL,
      _dispatch: dispatch,
      _channel: channelMessage
    }),
    writable: false,
    configurable: false
  });
})();
)JS";

// Replaces every occurrence in place, so a placeholder word must not turn up elsewhere in the
// template, comments included. The pattern must not be empty: it would match at every position and
// the loop would never end.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text. Replacing LABEL with "LABEL" in quotes, for
  // example, would otherwise find the same word again and never finish.
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// Label and media base are baked in as constants, so each window needs a script of its own. A
// second run in the same page returns at the guard on window.__MURLOWEN__, and the first run's
// values stay.
std::string bridge_script(std::string_view window_label, std::string_view media_base) {
  std::string script = kScript;
  // Serialising as JSON adds quotes and escapes, so the value lands as one complete JavaScript
  // string. An empty base becomes "", which counts as false, and mediaSrc then falls back to
  // convertFileSrc. The two passes below search this text again, so the base must not contain
  // HANDLER or LABEL in capitals.
  replace_all(script, "MEDIA_BASE", util::dump_compact(util::Json(std::string(media_base))));
  // Yields handlers["murlowen"]. The native side has to register its message handler under the
  // same constant, otherwise port stays undefined and invoke rejects each call.
  replace_all(script, "HANDLER", util::dump_compact(util::Json(kMessageHandlerName)));
  // Goes last, so the label itself is not searched for placeholders. For the main window the
  // script then reads windowLabel: "main".
  replace_all(script, "LABEL", util::dump_compact(util::Json(std::string(window_label))));
  return script;
}

}  // namespace murlowen::shell

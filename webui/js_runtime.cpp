#include "webui/js_runtime.hpp"

#include "base/numbers.hpp"

namespace webui {

namespace {

// Notes on the page side:
// - Node 1 is document.body. Every other node is created by a patch and known by its number until removed.
// - Listeners: one shared function per element and event type; the flags (1 prevent default, 2 stop propagation)
//   are applied at once, in the page, because the C++ handler runs later.
// - Paint times (flag 4): the element notes when it was first on screen, and its clicks report how long it had been
//   by the time the page handles them ("p", milliseconds; left out when it had not been painted). A frame callback
//   runs before its frame is drawn, so the first one after the element is in the document is not yet its paint: the
//   one after it is. A real click's time stamp in this WebKit runs ahead of performance.now(), so it is capped at
//   the moment the click is handled, and that is what counts: a page busy when the click came counts its wait as
//   time on screen.
// - Field values: a value the program renders is written only when it differs from what the field holds and is not
//   an echo of what the user typed (values reported by input events are remembered until the program catches up),
//   so typing ahead of the renders is never undone and the caret stays where it is.
// - Elements flagged by the runtime (an svg and what it holds) are created in the SVG namespace, or they never draw.
// - Everything a patch sets is set with setAttribute, textContent/data or the value property: data never becomes
//   markup.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__vt) return;
  const nodes = new Map();
  const open = new Set();
  const post = (m) => {
    try { window.webkit.messageHandlers.vt.postMessage(JSON.stringify(m)); } catch (e) {}
  };
  const remember = (el, v) => {
    const sent = el.__vtSent || (el.__vtSent = []);
    sent.push(v);
    if (sent.length > 64) sent.shift();
  };
  // An event's time stamp on performance.now()'s clock (older engines stamp events with the epoch), but never later
  // than now: for a real click in this WebKit, whose stamp runs ahead, that is when the page handles it.
  const stampedOrHandled = (e) =>
    Math.min(e.timeStamp > 1e12 ? e.timeStamp - performance.timeOrigin : e.timeStamp, performance.now());
  // Paints are counted from when an element asks for them: an element a render keeps and asks again (drawn anew for
  // another purpose) starts afresh, and one that stops asking forgets its paint.
  function watchPaint(n, on) {
    const gen = (n.__vtPaintGen || 0) + 1;
    n.__vtPaintGen = gen;
    delete n.__vtPainted;
    if (!on) return;
    let frames = 0;
    const frame = () => {
      if (n.__vtPaintGen !== gen) return;
      if (!n.isConnected) {
        frames = 0;
        if (nodes.get(n.__vtId) === n) requestAnimationFrame(frame);
        return;
      }
      if (++frames < 2) { requestAnimationFrame(frame); return; }
      n.__vtPainted = performance.now();
    };
    requestAnimationFrame(frame);
  }
  function listener(e) {
    const f = this.__vtOn ? this.__vtOn[e.type] : undefined;
    if (f === undefined) return;
    if (f & 1) e.preventDefault();
    if (f & 2) e.stopPropagation();
    const m = { n: this.__vtId, t: e.type };
    const t = e.target;
    if ((e.type === 'input' || e.type === 'change') && t && typeof t.value === 'string') {
      m.v = t.value;
      if (typeof t.checked === 'boolean') m.c = t.checked;
      if (e.type === 'input') remember(t, t.value);
    }
    if (e.type === 'keydown' || e.type === 'keyup') m.k = e.key;
    if (e.type === 'click' && typeof e.detail === 'number') m.d = e.detail;
    if (e.type === 'click' && (f & 4) && this.__vtPainted !== undefined) {
      const shown = stampedOrHandled(e) - this.__vtPainted;
      if (shown >= 0) m.p = shown;
    }
    post(m);
  }
  function setValue(el, v) {
    const sent = el.__vtSent;
    if (el.value === v) { if (sent) sent.length = 0; return; }
    if (sent) {
      const i = sent.lastIndexOf(v);
      if (i >= 0) { sent.splice(0, i + 1); return; }
    }
    let s = null, e = null;
    if (document.activeElement === el) {
      try { s = el.selectionStart; e = el.selectionEnd; } catch (x) {}
    }
    el.value = v;
    if (sent) sent.length = 0;
    if (s !== null && s !== undefined) {
      try { el.setSelectionRange(Math.min(s, v.length), Math.min(e, v.length)); } catch (x) {}
    }
  }
  function forget(n) {
    if (n.__vtId !== undefined) nodes.delete(n.__vtId);
    for (let c = n.firstChild; c; c = c.nextSibling) forget(c);
  }
  function make(id, n) { n.__vtId = id; nodes.set(id, n); }
  function apply(ops) {
    for (const op of ops) {
      const n = nodes.get(op[1]);
      switch (op[0]) {
        case 'c':
          make(op[1], op[3] ? document.createElementNS('http://www.w3.org/2000/svg', op[2])
                            : document.createElement(op[2]));
          break;
        case 't': make(op[1], document.createTextNode(op[2])); break;
        case 'm': make(op[1], document.createComment('')); break;
        case 'a': n.setAttribute(op[2], op[3]); break;
        case 'r': n.removeAttribute(op[2]); break;
        case 'v': setValue(n, op[2]); break;
        case 'k': n.checked = op[2] !== 0; break;
        case 'x': n.data = op[2]; break;
        case 'i': {
          const child = nodes.get(op[2]);
          const before = op[3] ? nodes.get(op[3]) : null;
          if (child !== before) n.insertBefore(child, before || null);
          break;
        }
        case 'd': if (n) { n.remove(); forget(n); } break;
        case 'h': {
          const had = n.__vtOn ? n.__vtOn[op[2]] & 4 : 0;
          (n.__vtOn || (n.__vtOn = {}))[op[2]] = op[3];
          if (!n.__vtL) n.__vtL = {};
          if (!n.__vtL[op[2]]) { n.__vtL[op[2]] = true; n.addEventListener(op[2], listener); }
          if ((op[3] & 4) !== had) watchPaint(n, !had);
          break;
        }
        case 'u':
          if (n.__vtOn && (n.__vtOn[op[2]] & 4)) watchPaint(n, false);
          if (n.__vtOn) delete n.__vtOn[op[2]];
          if (n.__vtL && n.__vtL[op[2]]) { delete n.__vtL[op[2]]; n.removeEventListener(op[2], listener); }
          break;
      }
    }
  }
  function run(ch, body) {
    if (ch) open.add(ch);
    const send = (v) => { if (ch && open.has(ch)) post({ s: ch, v: v === undefined ? null : v }); };
    const done = () => { if (ch && open.has(ch)) { open.delete(ch); post({ s: ch, e: 1 }); } };
    let p;
    try { p = Promise.resolve(body(send)); } catch (e) { p = Promise.reject(e); }
    p.then(done, (e) => { console.error('page script failed:', e); done(); });
  }
  function close(ch) { open.delete(ch); }
  const attach = () => { nodes.set(1, document.body); document.body.__vtId = 1; };
  if (document.body) attach(); else document.addEventListener('DOMContentLoaded', attach);
  window.__vt = { apply, run, close, nodes };
})();
)JS";

}  // namespace

std::string_view page_runtime_script() { return kScript; }

std::string patch_call(const std::string& patch_json) {
    std::string out;
    out.reserve(patch_json.size() + 24);
    out += "__vt.apply(";
    out += patch_json;
    out += ");";
    return out;
}

std::string run_call(std::uint64_t channel, const std::string& source) {
    std::string out = "__vt.run(" + base::format_uint(channel) + ", async (send) => {\n";
    out += source;
    out += "\n});";
    return out;
}

std::string close_call(std::uint64_t channel) { return "__vt.close(" + base::format_uint(channel) + ");"; }

}  // namespace webui

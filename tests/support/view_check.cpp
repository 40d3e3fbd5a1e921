#include "support/view_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/child_process.h"
#include "support/corvane_window.h"

namespace corvane_test {

namespace {

using nlohmann::json;

// Arguments: a list of [name, selector]. Answers the list of faults.
constexpr const char* kCheckScript = R"JS(
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c || "");
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,\/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat([1]);
  };
  // What lies behind an element: its background and its ancestors' down to
  // the first opaque one (the page's white when there is none), blended.
  const behind = (el) => {
    const layers = [];
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      const bg = parse(getComputedStyle(n).backgroundColor);
      if (bg[3] > 0) layers.push(bg);
      if (bg[3] >= 0.99) break;
    }
    let base = [255, 255, 255, 1];
    for (let i = layers.length - 1; i >= 0; --i) base = over(layers[i], base);
    return base;
  };
  const describe = (el) => {
    const text = (el.getAttribute("aria-label") || el.innerText || el.value || "").trim().slice(0, 40);
    return el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + (text ? ` "${text}"` : "");
  };
  const drawn = (el) => {
    if (!el.getClientRects().length) return false;
    const s = getComputedStyle(el);
    return s.visibility !== "hidden" && s.display !== "none";
  };
  const faults = [];
  const W = window.innerWidth, H = window.innerHeight;
  for (const [name, selector] of arguments[0]) {
    const el = [...document.querySelectorAll(selector)].find(drawn);
    if (!el) { faults.push(`${name} (${selector}) is not drawn`); continue; }
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) { faults.push(`${name} is ${r.width} x ${r.height}`); continue; }
    if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) {
      faults.push(`${name} lies outside the window: ${Math.round(r.left)},${Math.round(r.top)} to ` +
                  `${Math.round(r.right)},${Math.round(r.bottom)} in ${W} x ${H}`);
      continue;
    }
    // Clipped by a scrolling or clipping ancestor: cut off, or behind a scrollbar.
    let clip = null;
    for (let n = el.parentElement; n && n !== document.body; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const c = n.getBoundingClientRect();
      const right = c.left + n.clientLeft + n.clientWidth, bottom = c.top + n.clientTop + n.clientHeight;
      if (r.left < c.left - 0.5 || r.top < c.top - 0.5 || r.right > right + 0.5 || r.bottom > bottom + 0.5) {
        clip = n;
        break;
      }
    }
    if (clip) { faults.push(`${name} is cut off by ${describe(clip)}`); continue; }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (hit !== el && !el.contains(hit)) {
      faults.push(`${name} is covered by ${hit ? describe(hit) : "nothing (off screen)"}`);
      continue;
    }
    const bg = behind(el);
    const fg = over(parse(getComputedStyle(el).color), bg);
    const diff = Math.max(...[0, 1, 2].map((i) => Math.abs(fg[i] - bg[i])));
    if (diff < 32) {
      faults.push(`${name} is drawn in rgb(${fg.slice(0, 3).map(Math.round)}) on ` +
                  `rgb(${bg.slice(0, 3).map(Math.round)})`);
    }
  }
  // Overlays over content: a see-through one lets the list and the reader
  // show through its fields.
  const overlays = document.querySelectorAll(
      "[role=dialog], [role=alertdialog], [role=menu], [role=listbox], [data-composer]");
  for (const el of overlays) {
    if (!drawn(el)) continue;
    const pos = getComputedStyle(el).position;
    const panel = el.getAttribute("aria-modal") === "true" || pos === "fixed" || pos === "absolute";
    if (!panel || el.closest("[data-composer=inline]")) continue;
    const bg = parse(getComputedStyle(el).backgroundColor);
    if (bg[3] < 0.99) faults.push(`the overlay ${describe(el)} has a see-through background ` +
                                  getComputedStyle(el).backgroundColor);
  }
  return faults;
)JS";

// Colour transitions still running (a theme switch starts them on every
// button): the check and the screenshot wait for the colours they end on.
// Endless animations (spinners, the live dot) are no transition.
constexpr const char* kSettledScript = R"JS(
  return document.getAnimations().every((a) => a.playState !== "running" ||
      (a.effect && a.effect.getTiming().iterations === Infinity));
)JS";

// Two animation frames after a change: by then the page has laid out and
// painted what the change asked for.
constexpr const char* kPaintedScript = R"JS(
  const done = arguments[arguments.length - 1];
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
)JS";

// The web view's snapshot after a resize or a theme switch can still hold the
// frame from before it (a band of the old size, the view behind a dialog): one
// capture is taken and dropped once the page has painted, so the saved one is
// of the view as it is now.
void settle_painted_frame(CorvaneWindow& window) {
    (void)window.session().execute_async(kPaintedScript);
    (void)window.session().get("/screenshot");
}

std::string label(const ViewSize& size, bool dark) {
    return std::to_string(size.width) + "x" + std::to_string(size.height) + (dark ? "-dark" : "-light");
}

}  // namespace

std::vector<std::string> view_faults(CorvaneWindow& window, const std::string& view,
                                     const std::vector<ViewControl>& controls) {
    json list = json::array();
    for (const auto& c : controls) list.push_back({c.name, c.selector});
    std::vector<std::string> out;
    for (const auto& f : window.session().execute(kCheckScript, json::array({list})))
        out.push_back(view + ": " + f.get<std::string>());
    return out;
}

bool resize_view(CorvaneWindow& window, const ViewSize& size) {
    auto& s = window.session();
    // The outer size first; the window's frame, when there is one, is then taken off.
    json inner;
    for (int attempt = 0; attempt < 2; ++attempt) {
        inner = s.execute("return [window.innerWidth, window.innerHeight];");
        const int dw = attempt == 0 ? 0 : inner[0].get<int>() - size.width;
        const int dh = attempt == 0 ? 0 : inner[1].get<int>() - size.height;
        if (attempt == 1 && dw == 0 && dh == 0) return true;
        json rect = s.get("/window/rect");
        const int w = attempt == 0 ? size.width : rect["width"].get<int>() - dw;
        const int h = attempt == 0 ? size.height : rect["height"].get<int>() - dh;
        s.post("/window/rect", {{"width", w}, {"height", h}});
        (void)wait_until(
            [&] {
                inner = s.execute("return [window.innerWidth, window.innerHeight];");
                return attempt == 0 || (inner[0] == size.width && inner[1] == size.height);
            },
            std::chrono::seconds(3));
    }
    return inner[0] == size.width && inner[1] == size.height;
}

void set_dark_theme(CorvaneWindow& window, bool dark) {
    window.session().execute("document.documentElement.classList.toggle('dark', arguments[0]); return null;",
                             json::array({dark}));
}

void check_view(CorvaneWindow& window, const std::string& view, const ViewParts& parts) {
    namespace fs = std::filesystem;
    fs::create_directories(window.out_dir() / "views");
    for (const auto& size : kViewSizes) {
        EXPECT_TRUE(resize_view(window, size)) << view << ": the window could not be made " << size.width << " x "
                                               << size.height;
        const auto& controls = size.width >= 1024 ? parts.wide : parts.narrow;
        for (bool dark : {false, true}) {
            set_dark_theme(window, dark);
            (void)wait_until([&] { return window.session().execute(kSettledScript) == true; },
                             std::chrono::seconds(2));
            const std::string where = view + " at " + label(size, dark);
            // Layout and transitions settle at the page's pace: the last look counts.
            std::vector<std::string> faults;
            (void)wait_until(
                [&] {
                    faults = view_faults(window, where, controls);
                    return faults.empty();
                },
                std::chrono::seconds(4));
            for (const auto& f : faults) ADD_FAILURE() << f;
            settle_painted_frame(window);
            EXPECT_TRUE(window.screenshot("views/" + view + "-" + label(size, dark) + ".png")) << where;
        }
    }
    set_dark_theme(window, false);
    (void)resize_view(window, kViewSizes[0]);
}

}  // namespace corvane_test

/*
 * Checks how the running window looks, by asking its page through scripts and by reading pixels
 * from its screenshots. check_view drives the whole: for each size and theme it sets up the
 * window, repeats view_faults until the page has no faults or time runs out, saves a screenshot
 * and compares the drop-downs painted there with their style. The check scripts rely on the
 * functions in kViewHelpers, which must be put in front of them. Size and theme are state of the
 * shared window, so the order of these steps matters.
 */
#include "support/view_check.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/patience.h"

namespace corvane_test {

namespace {

using nlohmann::json;

// Colours as drawn by the style, what lies behind an element, whether it is drawn.
constexpr const char* kViewHelpers = R"JS(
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
    // A box without a name of its own is told by its marks and first classes.
    const marks = [...el.attributes].filter((a) => a.name.startsWith("data-") || a.name === "role")
                                    .map((a) => `[${a.name}${a.value ? `=${a.value}` : ""}]`).join("");
    const classes = text || el.id || marks ? "" : [...el.classList].slice(0, 3).map((c) => "." + c).join("");
    return el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + marks + classes + (text ? ` "${text}"` : "");
  };
  const drawn = (el) => {
    if (!el.getClientRects().length) return false;
    const s = getComputedStyle(el);
    return s.visibility !== "hidden" && s.display !== "none";
  };
  const contrast = (fg, bg) => Math.max(...[0, 1, 2].map((i) => Math.abs(fg[i] - bg[i])));
  // Relative luminance (sRGB), 0 for black to 1 for white.
  const luminance = (c) => {
    const lin = (v) => (v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  };
  const rgb = (c) => `rgb(${c.slice(0, 3).map(Math.round)})`;
  const W = window.innerWidth, H = window.innerHeight;
  const inside = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= W + 0.5 && r.bottom <= H + 0.5;
  const uncovered = (el, r) => {
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === el || el.contains(hit);
  };
)JS";

// Arguments: a list of [name, selector]. Answers the list of faults.
constexpr const char* kCheckScript = R"JS(
  const faults = [];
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
    if (contrast(fg, bg) < 32) faults.push(`${name} is drawn in ${rgb(fg)} on ${rgb(bg)}`);
  }
  // Every drop-down in sight, named or not: WebKitGTK draws one the style
  // leaves alone in the system's light form colours, whatever the theme.
  const dark = document.documentElement.classList.contains("dark");
  for (const el of document.querySelectorAll("select")) {
    if (!drawn(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || !inside(r) || !uncovered(el, r)) continue;
    const bg = behind(el);
    const fg = over(parse(getComputedStyle(el).color), bg);
    if (contrast(fg, bg) < 32) faults.push(`the drop-down ${describe(el)} is drawn in ${rgb(fg)} on ${rgb(bg)}`);
    if (dark && Math.max(...bg.slice(0, 3)) > 128)
      faults.push(`the drop-down ${describe(el)} is light (${rgb(bg)}) in the dark theme`);
    if (dark && !/\bdark\b/.test(getComputedStyle(el).colorScheme || ""))
      faults.push(`the drop-down ${describe(el)} has the colour scheme "${getComputedStyle(el).colorScheme}" in the dark theme`);
  }
  // Chips, badges and banners in sight (not under a dialog), named or not: in the dark theme each
  // takes the dark variant of its colour role, never the light tint of the
  // light theme. Colours a piece takes from data (a label's) are the user's.
  if (dark) {
    const pieces = new Set([
      ...document.querySelectorAll("[aria-pressed], [data-banner], [role=status], [role=alert], .app-banners *"),
      ...[...document.querySelectorAll("span")].filter((el) => /(^|\s)rounded(-full)?(\s|$)/.test(el.className)),
    ]);
    for (const el of pieces) {
      if (!drawn(el) || el.style.background || el.style.backgroundColor) continue;
      if (parse(getComputedStyle(el).backgroundColor)[3] === 0) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1 || !inside(r) || !uncovered(el, r)) continue;
      const bg = behind(el);
      if (luminance(bg) > 0.4) faults.push(`the chip, badge or banner ${describe(el)} is light (${rgb(bg)}) in the dark theme`);
    }
  }
  // Controls the view must not show at this layout.
  for (const [name, selector] of arguments[1] || []) {
    const el = [...document.querySelectorAll(selector)].find(drawn);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (r.width >= 1 && r.height >= 1 && inside(r) && uncovered(el, r))
      faults.push(`${name} (${selector}) is drawn, and must not be`);
  }
  // Sideways scroll bars: of the page, of every box drawn, and of the mail's frame.
  const overflowing = (n) => n.scrollWidth - n.clientWidth;
  const clipsX = (n) => ["hidden", "clip"].includes(getComputedStyle(n).overflowX);
  const root = document.scrollingElement || document.documentElement;
  if (!clipsX(document.documentElement) && !clipsX(document.body) && overflowing(root) > 0)
    faults.push(`the page scrolls sideways by ${overflowing(root)} px`);
  for (const n of document.body.querySelectorAll("*")) {
    const ox = getComputedStyle(n).overflowX;
    if ((ox !== "auto" && ox !== "scroll") || !drawn(n)) continue;
    if (ox === "scroll" || overflowing(n) > 0)
      faults.push(`${describe(n)} scrolls sideways by ${overflowing(n)} px`);
  }
  for (const f of document.querySelectorAll("iframe")) {
    const d = f.contentDocument;
    if (!d || !d.documentElement || !d.body || !drawn(f)) continue;
    const inner = d.scrollingElement || d.documentElement;
    const hidden = ["hidden", "clip"].includes(getComputedStyle(d.documentElement).overflowX) ||
                   ["hidden", "clip"].includes(getComputedStyle(d.body).overflowX);
    if (!hidden && overflowing(inner) > 0)
      faults.push(`the frame ${describe(f)} scrolls sideways by ${overflowing(inner)} px`);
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

// The drop-downs in sight, whole and uncovered: their box (CSS pixels) and
// the colour their style puts behind their text.
constexpr const char* kSelectBoxesScript = R"JS(
  return [...document.querySelectorAll("select")].filter(drawn)
    .map((el) => [el, el.getBoundingClientRect()])
    .filter(([el, r]) => r.width >= 12 && r.height >= 12 && inside(r) && uncovered(el, r))
    .map(([el, r]) => ({ name: describe(el), box: [r.left, r.top, r.width, r.height], bg: behind(el).slice(0, 3) }));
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

// The colour most of the box is painted in (its background, under a short text).
std::array<int, 3> dominant_colour(GdkPixbuf* image, double scale, const json& box) {
    // The image stays the caller's: `pixels` points into it and is valid only while the caller
    // holds its reference.
    const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    // Rows may be padded, so a row starts at y * stride and not at y * width * channels.
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    // Two pixels in from each side: the border is not the background.
    const int x0 = std::max(0, static_cast<int>(box[0].get<double>() * scale) + 2);
    // The box is in CSS pixels and `scale` turns it into image pixels. A top of 10 and a height of
    // 20 at scale 2 give the rows 22 to 57: 20 + 2 up to, but not including, 60 - 2.
    const int y0 = std::max(0, static_cast<int>(box[1].get<double>() * scale) + 2);
    // Clamping to the image keeps the reads below inside the pixel buffer when a box reaches past
    // an edge. A box too small to survive the trimming leaves an empty range, and the loops then
    // count nothing.
    const int x1 = std::min(width, static_cast<int>((box[0].get<double>() + box[2].get<double>()) * scale) - 2);
    const int y1 = std::min(height, static_cast<int>((box[1].get<double>() + box[3].get<double>()) * scale) - 2);
    // Maps a coarse colour to the number of its pixels and the sums of their exact channel values.
    // Grouping keeps slight shade differences from splitting the background into many small
    // groups, and the sums allow an exact mean afterwards.
    std::map<int, std::pair<int, std::array<long, 3>>> buckets;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            // The top five bits of each channel form the key, so channel values within the same
            // step of 8 fall together. The pixel (250, 128, 7) gives 31, 16 and 0, hence the key
            // 31 * 1024 + 16 * 32 + 0 = 32256. A new bucket starts with zeros.
            auto& [n, sum] = buckets[(p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)];
            ++n;
            for (int i = 0; i < 3; ++i) sum[i] += p[i];
        }
    // Stays at -1 when no pixel was counted; painted_colour takes that as having no answer.
    std::array<int, 3> out{-1, -1, -1};
    int most = 0;
    // On equal counts the lower key wins, because the map is walked in key order and a later
    // bucket must be strictly larger.
    for (const auto& [key, bucket] : buckets)
        if (bucket.first > most) {
            most = bucket.first;
            // The mean of the bucket's pixels, rounded down, and not the bucket's corner: the
            // comparison with the style needs more precision than steps of 8.
            for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(bucket.second[i] / bucket.first);
        }
    return out;
}

// What the style asks of a drop-down against what the screenshot shows of it.
std::vector<std::string> painted_select_faults(CorvaneWindow& window, const std::filesystem::path& png,
                                               const std::string& where) {
    // The boxes are read from the page now while the pixels come from a file saved earlier, so the
    // page must not have moved or changed theme since that screenshot.
    const json boxes = window.session().execute(std::string(kViewHelpers) + kSelectBoxesScript);
    // With no drop-down in sight there is nothing to compare, and the image is not even opened.
    if (!boxes.is_array() || boxes.empty()) return {};
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!image) {
        // The message is copied before g_clear_error frees the error that owns it.
        std::string why = error ? error->message : "unreadable";
        g_clear_error(&error);
        return {where + ": the screenshot cannot be read: " + why};
    }
    // Image pixels per CSS pixel: a screenshot 2048 wide of a page 1024 wide gives 2. The lower
    // bound of 1 keeps a page width of 0 from dividing by zero.
    const double scale =
        gdk_pixbuf_get_width(image) / std::max(1.0, window.session().execute("return window.innerWidth;").get<double>());
    std::vector<std::string> faults;
    for (const auto& b : boxes) {
        const auto drawn = dominant_colour(image, scale, b["box"]);
        int off = 0;
        // The largest difference of the three channels decides, so one channel alone can make a
        // fault. Painted (40, 40, 40) against a style of (30, 44, 70) differs by 10, 4 and 30; 30
        // is over the limit of 24 and is reported.
        for (int i = 0; i < 3; ++i) off = std::max(off, std::abs(drawn[i] - static_cast<int>(b["bg"][i].get<double>())));
        if (off > 24)
            faults.push_back(where + ": the drop-down " + b["name"].get<std::string>() + " is painted rgb(" +
                             std::to_string(drawn[0]) + "," + std::to_string(drawn[1]) + "," + std::to_string(drawn[2]) +
                             ") where its style gives " + b["bg"].dump());
    }
    g_object_unref(image);
    return faults;
}

// Names a size and theme, such as "1024x768-dark". It goes into both the messages and the
// screenshot names, where it keeps one combination from overwriting another.
std::string label(const ViewSize& size, bool dark) {
    return std::to_string(size.width) + "x" + std::to_string(size.height) + (dark ? "-dark" : "-light");
}

}  // namespace

// Runs the whole check as one script call, so that all its findings describe the same moment of
// the page. An empty result means that no fault was found; otherwise each text is prefixed with
// `view`.
std::vector<std::string> view_faults(CorvaneWindow& window, const std::string& view,
                                     const std::vector<ViewControl>& controls, const std::vector<ViewControl>& hidden) {
    const auto pairs = [](const std::vector<ViewControl>& of) {
        // Starts as an array so that an empty list reaches the script as []: a null would break
        // its loop over arguments[0].
        json list = json::array();
        for (const auto& c : of) list.push_back({c.name, c.selector});
        return list;
    };
    std::vector<std::string> out;
    // The helpers come first because the check script calls them without declaring them.
    // `controls` arrives as arguments[0], those that must be drawn, and `hidden` as arguments[1],
    // those that must not.
    for (const auto& f :
         window.session().execute(std::string(kViewHelpers) + kCheckScript, json::array({pairs(controls), pairs(hidden)})))
        out.push_back(view + ": " + f.get<std::string>());
    return out;
}

std::optional<std::array<int, 3>> painted_colour(CorvaneWindow& window, const std::string& selector,
                                                 const std::string& png) {
    // Takes the first match that has a layout box, since a selector can also match elements that
    // are not displayed. The box is measured before the screenshot, so the element has to stay
    // where it is in between.
    const json box = window.session().execute(R"JS(
      const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length > 0);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];)JS",
                                              json::array({selector}));
    // The script answers null when nothing matches, which is the one case that ends here without a
    // screenshot.
    if (!box.is_array()) return std::nullopt;
    settle_painted_frame(window);
    if (!window.screenshot(png)) return std::nullopt;
    GError* error = nullptr;
    // The name is relative to the window's output folder, the same place painted_colour expects
    // window.screenshot to have saved it.
    GdkPixbuf* image = gdk_pixbuf_new_from_file((window.out_dir() / png).c_str(), &error);
    if (!image) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const double scale =
        gdk_pixbuf_get_width(image) / std::max(1.0, window.session().execute("return window.innerWidth;").get<double>());
    const auto colour = dominant_colour(image, scale, box);
    g_object_unref(image);
    // No pixel was left after trimming the border: a box 4 pixels wide at scale 1 loses 2 on each
    // side.
    if (colour[0] < 0) return std::nullopt;
    return colour;
}

// Makes the page, not the outer window, `size` large, and returns whether the page reports exactly
// that. A refusal by the window system thus shows as false and not as an exception from here.
bool resize_view(CorvaneWindow& window, const ViewSize& size) {
    auto& s = window.session();
    // The outer size first; the window's frame, when there is one, is then taken off.
    json inner;
    // The first round asks for the wanted size as the outer size; the second corrects it by what
    // the page is still off. Wanted 768 high with a frame of 37, the page shows 731, so dh is -37
    // and the second request is 768 + 37 = 805.
    for (int attempt = 0; attempt < 2; ++attempt) {
        inner = s.execute("return [window.innerWidth, window.innerHeight];");
        const int dw = attempt == 0 ? 0 : inner[0].get<int>() - size.width;
        const int dh = attempt == 0 ? 0 : inner[1].get<int>() - size.height;
        // Only the second round may stop here: in the first, dw and dh are 0 by definition and say
        // nothing about the page.
        if (attempt == 1 && dw == 0 && dh == 0) return true;
        json rect = s.get("/window/rect");
        const int w = attempt == 0 ? size.width : rect["width"].get<int>() - dw;
        const int h = attempt == 0 ? size.height : rect["height"].get<int>() - dh;
        // Only width and height are sent, so the window's position is left alone.
        s.post("/window/rect", {{"width", w}, {"height", h}});
        // The page sees the new size a moment after the window takes it, so the
        // first round also waits for it: the frame is measured on what the page
        // shows once the window has settled, not on the size it had before.
        (void)wait_until(
            [&] {
                inner = s.execute("return [window.innerWidth, window.innerHeight];");
                return inner[0] == size.width && inner[1] == size.height;
            },
            std::chrono::seconds(3));
    }
    // Judges by the last size the wait above read, whose own result is ignored: a timeout in the
    // first round is expected when there is a frame.
    return inner[0] == size.width && inner[1] == size.height;
}

void set_dark_theme(CorvaneWindow& window, bool dark) {
    // With a second argument, toggle sets or removes the class instead of flipping it, so
    // repeating a call with the same `dark` changes nothing. The check script reads this same
    // class to decide whether its dark theme rules apply.
    window.session().execute("document.documentElement.classList.toggle('dark', arguments[0]); return null;",
                             json::array({dark}));
    // Once the colours the switch starts transitions to are painted: a
    // screenshot taken at once showed buttons half-way there, nearly unseen.
    (void)wait_until([&] { return window.session().execute(kSettledScript) == true; }, std::chrono::seconds(2));
    // Comes after the wait, so the dropped capture is not taken halfway through a transition. The
    // wait gives up after two seconds, and the frame is then settled as it is.
    settle_painted_frame(window);
}

void screenshot_in_both_themes(CorvaneWindow& window, const std::string& stem) {
    for (const bool dark : {false, true}) {
        set_dark_theme(window, dark);
        window.screenshot(stem + (dark ? "-dark.png" : "-light.png"));
    }
    // Ends in the light theme, whichever one was set on entry.
    set_dark_theme(window, false);
}

void check_view(CorvaneWindow& window, const std::string& view, const ViewParts& parts) {
    namespace fs = std::filesystem;
    // The screenshots below are named "views/...", and their folder has to exist before the first
    // is saved.
    fs::create_directories(window.out_dir() / "views");
    for (const auto& size : kViewSizes) {
        // A failed resize is recorded but does not end the run, so the remaining checks still
        // report what they find.
        EXPECT_TRUE(resize_view(window, size)) << view << ": the window could not be made " << size.width << " x "
                                               << size.height;
        // Decides which lists apply: a width of 1024 uses the wide ones, 1023 the narrow ones.
        const bool wide = size.width >= 1024;
        const auto& controls = wide ? parts.wide : parts.narrow;
        const auto& hidden = wide ? parts.wide_hidden : parts.narrow_hidden;
        for (bool dark : {false, true}) {
            set_dark_theme(window, dark);
            const std::string where = view + " at " + label(size, dark);
            // Layout and transitions settle at the page's pace: the last look counts.
            std::vector<std::string> faults;
            (void)wait_until(
                [&] {
                    // Each look replaces the faults of the one before, so a fault that goes away
                    // while the page settles is not reported. Only those still there when the
                    // patience runs out become failures.
                    faults = view_faults(window, where, controls, hidden);
                    return faults.empty();
                },
                velta::test::kPatience);
            for (const auto& f : faults) ADD_FAILURE() << f;
            // The theme switch settled a frame already, but the page may have changed while the
            // faults were polled; the saved image must show it as it is now.
            settle_painted_frame(window);
            const std::string png = "views/" + view + "-" + label(size, dark) + ".png";
            EXPECT_TRUE(window.screenshot(png)) << where;
            // Needs the file just saved, and the window still at this size and theme, because it
            // compares the two.
            for (const auto& f : painted_select_faults(window, window.out_dir() / png, where)) ADD_FAILURE() << f;
        }
    }
    // Puts back the light theme and the first size, so that what follows in the same window does
    // not start from the last combination checked here.
    set_dark_theme(window, false);
    (void)resize_view(window, kViewSizes[0]);
}

}  // namespace corvane_test

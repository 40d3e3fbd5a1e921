#pragma once
// Scripts run in the page through WebDriver to act as a person does on
// React-controlled elements, and the one seed most window tests need.

#include <string>

namespace corvane_test {

class CorvaneWindow;

// Sets a text field as typing does: the native setter, then an input event.
// Arguments: a selector and the text; false while the field is not there.
inline constexpr const char* kTypeScript = R"(
  const el = document.querySelector(arguments[0]);
  if (!el) return false;
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return true;)";

// Chooses an option of a select: a selector and the option's value.
inline constexpr const char* kChooseScript = R"(
  const el = document.querySelector(arguments[0]);
  if (!el) return false;
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[1]);
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;)";

// Clicks the first shown, enabled button whose text or label is exactly the one given.
inline constexpr const char* kClickScript = R"(
  const want = arguments[0];
  const b = [...document.querySelectorAll('button')].find(
      (x) => x.offsetParent !== null && (x.textContent.trim() === want || x.getAttribute('aria-label') === want));
  if (!b || b.disabled) return false;
  b.click();
  return true;)";

// Before the program starts: points its mail API (discovery, the maker's
// services) at a loopback fake, so that nothing leaves the machine.
void seed_api_base_url(const CorvaneWindow& window, const std::string& base_url);

}  // namespace corvane_test

#pragma once
// Scripts run in the page through WebDriver to act as a person does on
// React-controlled elements, and the one seed most window tests need.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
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
// A banner's button comes last: the crash-report question's "Send" sits above
// the composer's and the inline reply's.
inline constexpr const char* kClickScript = R"(
  const want = arguments[0];
  const all = [...document.querySelectorAll('button')].filter(
      (x) => x.offsetParent !== null && (x.textContent.trim() === want || x.getAttribute('aria-label') === want));
  const b = all.find((x) => !x.closest('[data-banner]')) ?? all[0];
  if (!b || b.disabled) return false;
  b.click();
  return true;)";

// Opens the list row whose text holds the argument; false while there is none.
inline constexpr const char* kOpenRowScript = R"(
  const row = [...document.querySelectorAll('li[data-row-key]')].find((li) => li.innerText.includes(arguments[0]));
  const b = row && row.querySelector('button');
  if (!b) return false;
  b.click();
  return true;)";

// The text of every drawn list row, top to bottom.
inline constexpr const char* kRowTextsScript = R"(
  return [...document.querySelectorAll('li[data-row-key]')].map((li) => li.innerText);)";

// Fills the set-up wizard's manual editor: incoming host "localhost" and port
// (the first argument), outgoing "localhost" and port (the second).
inline constexpr const char* kManualServersScript = R"(
  const inputs = [...document.querySelectorAll('fieldset[data-editor=manual] input.input')];
  if (inputs.length < 4) return false;
  const set = (el, v) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  set(inputs[0], 'localhost'); set(inputs[1], String(arguments[0]));
  set(inputs[2], 'localhost'); set(inputs[3], String(arguments[1]));
  return true;)";

// Chooses a .p12 file in the page's file input as a person's pick does: the
// file's bytes in base64 as the argument; answers the input's file count.
inline constexpr const char* kChooseP12Script = R"(
  const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
  const input = document.querySelector('input[type=file]');
  const dt = new DataTransfer();
  dt.items.add(new File([bytes], 'alice.p12', { type: 'application/x-pkcs12' }));
  input.files = dt.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return input.files.length;)";

// A plain-text mail as a server would store it.
std::string plain_mail(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& message_id, const std::string& date, const std::string& body);

// The account of the save_account command for a mailbox read over IMAPS on
// loopback (the test server's certificate allowed), with no outgoing server
// that answers.
nlohmann::json loopback_imap_account(const std::string& email, const std::string& display_name, int imaps_port);

// A person's steps in a window: each retries its script until it holds or
// the wait runs out, since the page answers at its own pace.
class PageSteps {
public:
    explicit PageSteps(CorvaneWindow& window, std::chrono::milliseconds wait = std::chrono::seconds(40))
        : window_(window), wait_(wait) {}

    nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) const;
    bool until(const std::function<bool()>& done) const;
    // The page's text holds `text`.
    bool shown(const std::string& text) const;
    // The script answers true.
    bool act(const char* script, const nlohmann::json& args) const;
    bool click(const std::string& label) const;
    bool type(const std::string& selector, const std::string& value) const;

private:
    CorvaneWindow& window_;
    std::chrono::milliseconds wait_;
};

// Before the program starts: points its mail API (discovery, the maker's
// services) at a loopback fake, so that nothing leaves the machine.
void seed_api_base_url(const CorvaneWindow& window, const std::string& base_url);

}  // namespace corvane_test

#pragma once
// Scripts run in the page through WebDriver to act as a person does on
// React-controlled elements, and the one seed most window tests need.

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "support/patience.h"

namespace corvane_test {

class CorvaneWindow;
class WebDriverSession;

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

// The set-up wizard's manual editor: its four fields (incoming host and port,
// outgoing host and port), or null while it is not there; argument: the index.
inline constexpr const char* kManualServerFieldScript = R"(
  const inputs = [...document.querySelectorAll('fieldset[data-editor=manual] input.input')];
  return inputs.length < 4 ? null : inputs[arguments[0]];)";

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

// Types `value` into the element the driver names, replacing its text (see PageSteps::type).
void type_keys(WebDriverSession& session, const std::string& element, const std::string& value);

// A person's steps in a window: each retries its script until it holds or
// the wait runs out, since the page answers at its own pace.
class PageSteps {
public:
    explicit PageSteps(CorvaneWindow& window, std::chrono::milliseconds wait = velta::test::kPatience)
        : window_(window), wait_(wait) {}

    nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) const;
    bool until(const std::function<bool()>& done) const;
    // Until the page has booted the driver may answer a script with an error:
    // true once the side navigation is drawn.
    bool booted() const;
    // The mailbox lists a row (a page being replaced lists none yet).
    bool rows_listed() const;
    // The page's text holds `text`.
    bool shown(const std::string& text) const;
    // The script answers true.
    bool act(const char* script, const nlohmann::json& args) const;
    bool click(const std::string& label) const;
    // Opens the list row holding `subject` and waits for the reader's heading
    // to show it; false, with a test failure naming what the page showed,
    // when either never happened.
    bool open_message(const std::string& subject) const;
    // Replaces the field's text by typing, as a person does: the old text
    // selected and deleted with Backspace, then `value` key by key (a line
    // break is Enter). The browser fills the field from the key events.
    bool type(const std::string& selector, const std::string& value) const;
    // The same into the element a script answers (null while it is not there).
    bool type_into(const char* script, const nlohmann::json& args, const std::string& value) const;
    // The option of that value picked in the select, as the user's choice.
    bool choose(const std::string& selector, const std::string& option_value) const;
    // The wizard's manual editor: incoming and outgoing host "localhost", these ports.
    bool fill_manual_servers(int incoming_port, int outgoing_port) const;

private:
    CorvaneWindow& window_;
    std::chrono::milliseconds wait_;
};

// Before the program starts: points its mail API (discovery, the maker's
// services) at a loopback fake, so that nothing leaves the machine.
void seed_api_base_url(const CorvaneWindow& window, const std::string& base_url);

}  // namespace corvane_test

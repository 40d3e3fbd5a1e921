#include "support/message_box.h"

#include <sstream>
#include <vector>

#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/patience.h"
#include "support/run_command.h"

namespace corvane_test {

namespace {

velta::test::CommandResult xdotool(const CorvaneWindow& window, std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "DISPLAY=" + window.display_name(), "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return velta::test::run_command(argv);
}

}  // namespace

MessageBoxAnswer::MessageBoxAnswer(const CorvaneWindow& window) : window_(window), before_(shown()) {}

std::set<std::string> MessageBoxAnswer::shown() const {
    // Without a window manager the program's windows are the root's own children.
    auto r = xdotool(window_, {"search", "--maxdepth", "1", "--onlyvisible", "--name", ""});
    std::set<std::string> ids;
    std::istringstream in(r.out);
    for (std::string id; in >> id;) ids.insert(id);
    return ids;
}

bool MessageBoxAnswer::answer(bool accept, std::chrono::milliseconds wait) {
    // A warning opens on its Cancel button, the last: Left reaches OK from
    // there and stays on OK where the box opened on it.
    return accept ? keys({"Left", "Return"}, wait) : keys({"Escape"}, wait);
}

bool MessageBoxAnswer::press(const std::string& key, std::chrono::milliseconds wait) { return keys({key}, wait); }

bool MessageBoxAnswer::keys(const std::vector<std::string>& keys, std::chrono::milliseconds wait) {
    std::string box;
    const bool came = wait_until(
        [&] {
            for (const auto& id : shown())
                if (!before_.count(id)) box = id;
            return !box.empty();
        },
        wait);
    if (!came) return false;
    // Focused by hand and checked, since "--sync" would wait without end.
    const bool focused = wait_until(
        [&] {
            (void)xdotool(window_, {"windowfocus", box});
            auto r = xdotool(window_, {"getwindowfocus"});
            return r.status == 0 && r.out.substr(0, r.out.find_last_not_of("\n") + 1) == box;
        },
        velta::test::kPatience);
    if (!focused) return false;
    std::vector<std::string> args = {"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    if (xdotool(window_, args).status != 0) return false;
    return wait_until([&] { return !shown().count(box); }, wait);
}

}  // namespace corvane_test

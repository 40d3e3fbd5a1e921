// open_in_browser through GIO's default handler: a stub browser registered
// for https in a throwaway XDG configuration reports the URL it was started
// with to a loopback socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "core/ui_language.h"
#include "platform/browser_open.h"
#include "storage/storage_test_support.h"

namespace velta::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// XDG_DATA_HOME and XDG_CONFIG_HOME pointed at a fresh directory, with a
// stub browser as the handler of https URLs.
struct StubBrowser {
    // Declared first and so destroyed last: the directory outlives the other members.
    storage::testing::TempDir dir;
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor listens from construction on, so a
    // stub that connects before received() is called waits in the queue.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};

    StubBrowser() {
        const auto root = dir.path();
        std::filesystem::create_directories(root / "data/applications");
        std::filesystem::create_directories(root / "config");
        const auto script = root / "stub-browser";
        // The /dev/tcp path is a feature of bash, hence the shebang. printf adds no newline, so
        // the bytes sent equal the URL, and the exit of the script closes the connection, which
        // ends the read in received(). The temporary stream is closed at the end of the statement,
        // before the script can be run.
        std::ofstream(script) << "#!/bin/bash\nexec 3<>/dev/tcp/127.0.0.1/" << acceptor.local_endpoint().port()
                              << "\nprintf '%s' \"$1\" >&3\n";
        // A newly written file is not executable, and the handler could not be started without
        // this.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(root / "data/applications/stub-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stub Browser\nExec=" << script.string()
            << " %u\nTerminal=false\nMimeType=x-scheme-handler/https;\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=stub-browser.desktop\n";
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            // An unset variable is kept as nullopt, apart from one set to an empty string, so the
            // destructor can unset it again.
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // GLib looks these directories up once per process and keeps them, so they must be set
        // before the first call that asks for them.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    ~StubBrowser() {
        for (const auto& [name, value] : saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // What the stub was started with, or "" when it never called.
    std::string received() {
        std::string out;
        tcp::socket peer(io);
        acceptor.async_accept(peer, [&](boost::system::error_code ec) {
            if (ec) return;
            boost::system::error_code read_ec;
            // The read runs until the stub closes its end. End of stream is therefore the normal
            // result, and read_ec is not examined.
            asio::read(peer, asio::dynamic_buffer(out), read_ec);
        });
        // Returns as soon as the accept handler is done; the 30 seconds are spent only when nobody
        // connects.
        io.run_for(std::chrono::seconds(30));
        return out;
    }
};

TEST(OpenInBrowser, TheDefaultHandlerGetsTheUrlAndFailuresKeepItOutOfTheText) {
    StubBrowser stub;
    // The & and + characters would show any splitting or re-encoding on the way through the
    // desktop entry and the script.
    const std::string url = "https://accounts.example/o/oauth2/v2/auth?client_id=c&state=st4te&scope=a+b";
    auto opened = open_in_browser(url);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(stub.received(), url);

    const struct {
        UiLanguage lang;
        const char* prefix;
    } cases[] = {{UiLanguage::English, "could not open the browser: "},
                 {UiLanguage::French, "ouverture du navigateur impossible: "},
                 {UiLanguage::German, "Browser konnte nicht geöffnet werden: "}};
    for (const auto& c : cases) {
        set_ui_language(c.lang);
        // No handler is registered for this scheme, so the call fails. The state value in the URL
        // must not reach the error text.
        auto refused = open_in_browser("corvane-no-handler://x?state=secret-state");
        ASSERT_FALSE(refused.ok());
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(refused.error().text().rfind(c.prefix, 0), 0u) << refused.error().text();
        EXPECT_EQ(refused.error().text().find("secret-state"), std::string::npos) << refused.error().text();
    }
}

}  // namespace
}  // namespace velta::platform

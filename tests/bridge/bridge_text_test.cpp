/*
 * Checks the small texts the bridge reads or produces: the pairing text a user enters, the relay's
 * websocket address, the errors given before or during connecting, and the description of the host
 * device. All but the connection test are plain calls compared with fixed values. That one runs
 * the connecting coroutine on a runtime and expects it to end with an error text.
 */
#include <gtest/gtest.h>

#include "bridge/host_device.h"
#include "bridge/pairing_input.h"
#include "bridge/relay_client.h"
#include "core/runtime.h"
#include "core/task_strand.h"

#include <boost/asio/use_future.hpp>
#include "json/writer.h"

namespace velta::bridge {
namespace {

// This and kPrint are both 22 characters long. The refused rows depend on that: substr(1) leaves
// 21, adding "x" gives 23, and substr(0, 21) plus one character keeps the length and changes only
// the alphabet.
const std::string kChannel = "AbCdEfGhIjKlMnOpQrSt-_";
const std::string kPrint = "0123456789abcdefghijkl";

TEST(PairingInput, OnlyTheExactPairingTextIsRecognised) {
    const auto text = "corvane-web:" + kChannel + ":" + kPrint;
    const PairingInput want{kChannel, kPrint};
    EXPECT_EQ(bridge_parse_pairing_input(text), want);
    EXPECT_EQ(bridge_parse_pairing_input("  " + text + "\n"), want);
    EXPECT_EQ(bridge_parse_pairing_input("\u00a0" + text + "\t"), want);  // Unicode white space
    const std::string refused[] = {
        "CORVANE-WEB:" + kChannel + ":" + kPrint,
        "corvane-web:" + kChannel,
        "corvane-web:" + kChannel.substr(1) + ":" + kPrint,
        "corvane-web:" + kChannel + "x:" + kPrint,
        "corvane-web:" + kChannel + ":" + kPrint + "x",
        "corvane-web:" + kChannel.substr(0, 21) + "+:" + kPrint,
        "corvane-web:" + kChannel + ":" + kPrint.substr(0, 21) + "/",
        "corvane-web:" + kChannel + ":" + kPrint + ":" + kPrint,
        "123456",
        "",
    };
    for (const auto& r : refused) EXPECT_FALSE(bridge_parse_pairing_input(r)) << r;
}

TEST(RelayAddress, TheApiBaseBecomesTheWebsocketAddress) {
    const struct {
        const char* api;
        const char* ws;
    } cases[] = {
        {"https://api.example.eu/base/", "wss://api.example.eu/base/v1/bridge"},
        {"https://api.example.eu///", "wss://api.example.eu/v1/bridge"},
        {"http://127.0.0.1:8123", "ws://127.0.0.1:8123/v1/bridge"},
        {"HTTPS://api.example.eu", "HTTPS://api.example.eu/v1/bridge"},
        {"ftp://x", "ftp://x/v1/bridge"},
    };
    for (const auto& c : cases) {
        veltatransfer::DirectoryConfig config;
        config.api_base = c.api;
        EXPECT_EQ(bridge_ws_url(config), c.ws) << c.api;
    }
}

TEST(RelayAddress, AControlCharacterInTheTokenOrAnAddressInClearIsRefusedBeforeConnecting) {
    Runtime rt{1, 1};
    const struct {
        const char* api;
        const char* token;
        bool refused;
        const char* text;
    } cases[] = {
        {"http://127.0.0.1:9", "line\nfeed", true, "jeton invalide"},
        {"http://127.0.0.1:9", "del\x7f", true, "jeton invalide"},
        {"http://relay.example.org", "token", true, "relais injoignable : adresse non chiffrée refusée"},
        // A tab is allowed; the closed loopback port then refuses the connection.
        {"http://127.0.0.1:9", "tab\there", false, "relais injoignable : "},
    };
    for (const auto& c : cases) {
        RelayLink link;
        link.config.api_base = c.api;
        link.config.session_token = c.token;
        auto task = bridge_ws_connect(link);
        // get() waits for the connection attempt to finish, so link and its task are done before
        // the next row starts.
        auto r = asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.api;
        const std::string& text = std::get<std::string>(r);
        if (c.refused) {
            EXPECT_EQ(text, c.text);
        } else {
            // rfind with position 0 is a test for a prefix. Only the beginning is fixed here,
            // since what follows the colon is left open in the table.
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
            EXPECT_NE(text, "jeton invalide");
        }
    }
}

// The whole JSON is compared, so a change to the name or the platform value shows up here.
TEST(HostDevice, TheLinuxDescriptionIsTheSameInEveryLanguage) {
    EXPECT_EQ(json::to_text(bridge_host_device()), R"({"name":"Corvane sur Linux","platform":"linux"})");
}

}  // namespace
}  // namespace velta::bridge

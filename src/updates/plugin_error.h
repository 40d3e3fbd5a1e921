/*
 * Carries a failure as a kind, for code that must branch on it, and one string, for the part of
 * the message that varies. Named factories pair the two, and the full sentence is put together
 * only when text() is called.
 */
#pragma once
// The update plugin's error: one kind per way a command can fail, each with
// its French display text, which is what the page receives.

#include <cstdint>
#include <string>

namespace velta::updates {

class PluginError {
public:
    // A new kind also needs a factory here and a case in text(), which otherwise falls back to the
    // bare detail.
    enum class Kind : std::uint8_t {
        Updater,
        Artefact,
        Shell,
        MissingExtension,
        InvalidEndpoint,
        NoPendingUpdate,
        LocalState,
        UnlockRefused,
        Network,
        Login,
        AuthentikNotConfigured,
        ChannelNotOffered,
        AptRepository,
        ScriptValue,
    };

    static PluginError updater(std::string t) { return {Kind::Updater, std::move(t)}; }
    static PluginError artefact(std::string t) { return {Kind::Artefact, std::move(t)}; }
    static PluginError shell(std::string t) { return {Kind::Shell, std::move(t)}; }
    static PluginError missing_extension(std::string t) { return {Kind::MissingExtension, std::move(t)}; }
    static PluginError invalid_endpoint(std::string t) { return {Kind::InvalidEndpoint, std::move(t)}; }
    static PluginError no_pending_update() { return {Kind::NoPendingUpdate, {}}; }
    static PluginError local_state(std::string t) { return {Kind::LocalState, std::move(t)}; }
    // The status becomes text here so that a single string member serves every kind.
    static PluginError unlock_refused(std::uint16_t status) { return {Kind::UnlockRefused, std::to_string(status)}; }
    static PluginError network(std::string t) { return {Kind::Network, std::move(t)}; }
    static PluginError login(std::string t) { return {Kind::Login, std::move(t)}; }
    static PluginError authentik_not_configured() { return {Kind::AuthentikNotConfigured, {}}; }
    static PluginError channel_not_offered(std::string c) { return {Kind::ChannelNotOffered, std::move(c)}; }
    static PluginError apt_repository(std::string t) { return {Kind::AptRepository, std::move(t)}; }
    static PluginError script_value(std::string t) { return {Kind::ScriptValue, std::move(t)}; }

    Kind kind() const { return kind_; }
    // The variable part without its phrase: after local_state("x") this gives "x", while text()
    // gives "état local : x".
    const std::string& detail() const { return detail_; }
    std::string text() const;

private:
    // Private, so outside code has to name a kind through a factory.
    PluginError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
    Kind kind_;
    std::string detail_;
};

}  // namespace velta::updates

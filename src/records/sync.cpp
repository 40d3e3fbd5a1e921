/*
 * Converts between text and the sync and device-link records, and handles two small cases beside
 * them: reading the last-sync setting and wording the refusal of a bundle version. The
 * deserializers only pick the record type for json::from_text and pass its Result on unchanged, so
 * key names and required fields are set in the json::Record tables, not here. Nothing in these
 * functions keeps state between calls.
 */
#include "records/sync.h"

#include <fmt/format.h>

#include <charconv>

#include "core/ui_language.h"
#include "json/convert.h"

namespace velta {

std::optional<std::int64_t> last_sync_from_setting(std::optional<std::string_view> setting) {
    // The empty test must come first, because front() below is undefined on an empty view.
    if (!setting || setting->empty()) return std::nullopt;
    std::string_view digits = *setting;
    // from_chars takes a minus sign but no plus sign.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // "+" alone leaves nothing to read, and without the minus test "+-5" would lose its plus
        // and come back as -5.
        if (digits.empty() || digits.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Parsing must use up the whole text: "12x" stops after 12 with no error, so only the end test
    // refuses it. A number beyond 64 bits is refused through ec.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string unsupported_bundle_version(unsigned version) {
    // fmt::runtime gives up the compile-time check of the format text, so a translation with a
    // second {} would compile and then throw when called.
    return fmt::format(fmt::runtime(localized("version de liaison {} non prise en charge : mettez Corvane à jour",
                                              "link version {} not supported: update Corvane",
                                              "Verknüpfungsversion {} wird nicht unterstützt: Aktualisieren Sie Corvane")),
                       version);
}

Result<State> deserialize_state(std::string_view text) { return json::from_text<State>(text); }
Result<Known> deserialize_known(std::string_view text) { return json::from_text<Known>(text); }
Result<SyncItemOut> deserialize_sync_item_out(std::string_view text) { return json::from_text<SyncItemOut>(text); }
Result<SyncPage> deserialize_sync_page(std::string_view text) { return json::from_text<SyncPage>(text); }
Result<SyncPushed> deserialize_sync_pushed(std::string_view text) { return json::from_text<SyncPushed>(text); }
Result<DeviceBundle> deserialize_device_bundle(std::string_view text) { return json::from_text<DeviceBundle>(text); }
Result<BundledAccount> deserialize_bundled_account(std::string_view text) {
    return json::from_text<BundledAccount>(text);
}
Result<IdentitySeeds> deserialize_identity_seeds(std::string_view text) {
    return json::from_text<IdentitySeeds>(text);
}
Result<BackupPayload> deserialize_backup_payload(std::string_view text) {
    return json::from_text<BackupPayload>(text);
}

std::string serialize_state(const State& state) { return json::to_text(state); }

}  // namespace velta

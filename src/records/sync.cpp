#include "records/sync.h"

#include <fmt/format.h>

#include <charconv>

#include "core/ui_language.h"

namespace velta {

std::optional<std::int64_t> last_sync_from_setting(std::optional<std::string_view> setting) {
    if (!setting || setting->empty()) return std::nullopt;
    std::string_view digits = *setting;
    // from_chars takes a minus sign but no plus sign.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string unsupported_bundle_version(unsigned version) {
    return fmt::format(fmt::runtime(localized("version de liaison {} non prise en charge : mettez Corvane à jour",
                                              "link version {} not supported: update Corvane",
                                              "Verknüpfungsversion {} wird nicht unterstützt: Aktualisieren Sie Corvane")),
                       version);
}

}  // namespace velta

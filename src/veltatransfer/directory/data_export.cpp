/*
 * Formats the export time and assembles the export document. The caller supplies the timestamp
 * text and the data already gathered; absent account or directory data leaves its key out, while
 * "thisDevice" is written even with no items.
 */
#include "veltatransfer/directory/data_export.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "json/convert.h"
#include "json/writer.h"

namespace velta::veltatransfer {

std::string export_timestamp(SystemTime t) {
    const auto since = t.time_since_epoch();
    // Rounding down, not towards zero, keeps the fraction non-negative before 1970: -0.5 s becomes
    // second -1 plus 500000000 ns.
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        // Tries the shortest form first: 120000000 ns gives ".120", 1500000 ns gives ".001500".
        if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
        else out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

std::string export_document(const std::string& exported_at, std::optional<json::Value> account,
                            const std::optional<AccountView>& directory, const std::vector<Plain>& items) {
    json::Object doc;
    if (account) doc.insert_or_assign("corvaneAccount", std::move(*account));
    if (directory) doc.insert_or_assign("directory", json::to_value(*directory));
    doc.insert_or_assign("exportedAt", exported_at);
    doc.insert_or_assign("format", std::string(kExportFormat));
    json::Object device;
    for (const Plain& item : items) {
        // Works on a copy, so the placeholder never reaches the caller's items.
        json::Value form = item.data;
        if (form.is_object())
            if (json::Value* vec = form.as_object().find("vec")) *vec = json::Value(std::string(kVectorPlaceholder));
        // Groups by collection: the first item creates the array, later ones are appended in input
        // order.
        json::Value* list = device.find(item.collection);
        if (!list) list = &device.insert_or_assign(item.collection, json::Array{});
        list->as_array().push_back(std::move(form));
    }
    doc.insert_or_assign("thisDevice", std::move(device));
    return json::to_pretty_text(json::Value(std::move(doc)));
}

}  // namespace velta::veltatransfer

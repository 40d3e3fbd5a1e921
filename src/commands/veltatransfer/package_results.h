/*
 * Binds the JSON keys to members of TransferPreview by member pointer, both as required fields, so
 * a key renamed here changes the JSON itself.
 */
#pragma once
// The JSON form of a package preview: {"info", "files"}.

#include <tuple>

#include "json/record.h"
#include "records/transfer_package.h"
#include "veltatransfer/package/package_bodies.h"

template <>
struct velta::json::Record<velta::transfer::TransferPreview> {
    using P = velta::transfer::TransferPreview;
    static constexpr std::string_view name = "TransferPreview";
    static constexpr auto fields = std::tuple{
        json::required("info", &P::info),
        json::required("files", &P::files),
    };
};

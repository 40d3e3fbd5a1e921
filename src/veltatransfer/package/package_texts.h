#pragma once
// The finished failure texts of transfer packages, built in the UI language
// when the failure happens (bare-message errors). A few have one French
// wording whatever the language; the two machine codes lead their texts.

#include <cstdint>
#include <string_view>

#include "core/app_error.h"

namespace velta::transfer {

inline constexpr std::string_view kNotARecipientCode = "not_a_recipient";
inline constexpr std::string_view kNeedsGnupgCode = "needs_gnupg";

// Picks the wording by UI language, fills its one placeholder.
AppError package_error(std::string_view fr, std::string_view en, std::string_view de, std::string_view detail = {});
// French in every language.
AppError french_only_error(std::string_view text, std::string_view detail);

AppError err_file_too_small();
AppError err_not_a_package();
AppError err_unsupported_version(std::uint32_t version);
AppError err_truncated(int version);
AppError err_truncated_header(int version);
AppError err_integrity();
AppError err_payload_nonce();
AppError err_envelope_nonce();
AppError err_ephemeral_key();
AppError err_cek_size();
AppError err_zstd_decompress(std::string_view detail);
AppError err_zstd_compress(std::string_view detail);
AppError err_payload_container(std::string_view detail);
AppError err_header_v3_serialize(std::string_view detail);
AppError err_header_serialize(std::string_view detail);
AppError err_header_v2_unreadable(std::string_view detail);
AppError err_header_v3_unreadable(std::string_view detail);
AppError err_base64(std::string_view detail);
AppError err_not_a_recipient();
AppError err_needs_gnupg();
AppError err_no_recipients();
AppError err_invalid_bundle(std::string_view email, std::string_view detail);
AppError err_read_file(std::string_view path, std::string_view detail);
AppError err_add_to_tar(std::string_view name, std::string_view detail);
AppError err_payload_serialize(std::string_view detail);
AppError err_unreadable_zip(std::string_view detail);
AppError err_payload_missing(std::string_view detail);
AppError err_reading_payload(std::string_view detail);
AppError err_unreadable_tar(std::string_view detail);
AppError err_tar_entry(std::string_view detail);
AppError err_tar_path(std::string_view detail);
AppError err_tar_read(std::string_view detail);
AppError err_creating_folder(std::string_view detail);
AppError err_tar_extraction(std::string_view detail);
AppError err_writing_file(std::string_view detail);
AppError err_legacy_open_zip(std::string_view detail);
AppError err_legacy_manifest_missing(std::string_view detail);
AppError err_legacy_read_manifest(std::string_view detail);
AppError err_legacy_parse_manifest(std::string_view detail);
AppError err_legacy_payload_missing(std::string_view detail);
AppError err_legacy_read_payload(std::string_view detail);

// The detail texts of size limits.
std::string_view text_file_too_large();
inline constexpr std::string_view kOutputTooLarge = "output too large";

}  // namespace velta::transfer

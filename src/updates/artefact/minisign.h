#pragma once
// Release signatures in minisign form: Ed25519 over the artefact itself
// (legacy "Ed") or over its BLAKE2b-512 digest (prehashed "ED"), plus the
// global signature over the signature and its trusted comment. The key
// and signature come as base64 of the minisign file texts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velta::updates {

// Trims white space, decodes strict padded base64 and reads UTF-8; none
// for anything else (shown as "base64 illisible").
std::optional<std::string> base64_to_text(std::string_view text);

// None when the file at `path` carries a good signature, else the reason.
// The file is read in pieces for a prehashed signature and mapped for a
// legacy one, never copied whole onto the heap.
std::optional<std::string> verify_release_signature_file(const std::filesystem::path& path,
                                                         std::string_view signature_b64,
                                                         std::string_view pubkey_b64);
std::optional<std::string> verify_release_signature(std::string_view data, std::string_view signature_b64,
                                                    std::string_view pubkey_b64);

// Minisign's own texts for the files it writes (no base64 wrapping).
std::optional<std::string> verify_minisign_texts(std::string_view data, std::string_view signature_text,
                                                 std::string_view pubkey_text);

}  // namespace velta::updates

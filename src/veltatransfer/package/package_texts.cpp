/*
 * Builds the error texts of transfer packages, nearly all by passing French, English and German
 * wordings to package_error, which picks one and inserts a detail. Texts with two placeholders
 * pick their wording and format it themselves, and a few go through french_only_error instead. The
 * language is read when the error is created, so an existing error keeps its wording if the user
 * switches later. Nothing is stored here.
 */
#include "veltatransfer/package/package_texts.h"

#include <fmt/format.h>

#include <string>

#include "core/ui_language.h"

namespace velta::transfer {

// Handles at most one placeholder: fmt throws when a text asks for more arguments than it gets,
// which is why the two-part errors below do not come through here.
AppError package_error(std::string_view fr, std::string_view en, std::string_view de, std::string_view detail) {
    const std::string_view chosen = localized(fr, en, de);
    // A wording without a placeholder is used as it stands and `detail` is ignored. The test looks
    // at the chosen language alone, so all three wordings should agree on having a placeholder.
    if (chosen.find("{}") == std::string_view::npos) return AppError::message(std::string(chosen));
    // The wording is known only at run time, hence fmt::runtime, which gives up the compile-time
    // check: a stray brace in a wording would throw when the error is built. Braces in `detail`
    // are harmless, as it is inserted and not parsed: "a{}b" in "tar path: {}" gives "tar path:
    // a{}b".
    return AppError::message(fmt::format(fmt::runtime(chosen), detail));
}

// Formats without consulting the UI language, so an English or German user sees the French wording
// too, followed by the detail.
AppError french_only_error(std::string_view text, std::string_view detail) {
    return AppError::message(fmt::format(fmt::runtime(text), detail));
}

// Returned for fewer than 8 bytes, by the magic check and by the legacy opener.
AppError err_file_too_small() { return package_error("fichier trop petit", "file too small", "Datei zu klein"); }
// The first four bytes are not the package magic.
AppError err_not_a_package() {
    return package_error("fichier invalide : ce n'est pas un paquet veltatransfert",
                         "invalid file: this is not a VeltaTransfer package",
                         "ungültige Datei: Dies ist kein VeltaTransfer-Paket");
}
// The number is turned into text because package_error takes its detail as a string view: 7 gives
// "unsupported package version: 7".
AppError err_unsupported_version(std::uint32_t version) {
    return package_error("version de paquet non supportée: {}", "unsupported package version: {}",
                         "nicht unterstützte Paketversion: {}", std::to_string(version));
}
// For a package too short to contain the 12 bytes before the header. Any `version` other than 2
// gets the v3 wording.
AppError err_truncated(int version) {
    if (version == 2) return package_error("paquet v2 tronqué", "truncated v2 package", "abgeschnittenes v2-Paket");
    return package_error("paquet v3 tronqué", "truncated v3 package", "abgeschnittenes v3-Paket");
}
// Here the 12 leading bytes exist, but the header length they declare runs past the end of the
// package.
AppError err_truncated_header(int version) {
    if (version == 2)
        return package_error("paquet v2 tronqué (en-tête)", "truncated v2 package (header)",
                             "abgeschnittenes v2-Paket (Header)");
    return package_error("paquet v3 tronqué (en-tête)", "truncated v3 package (header)",
                         "abgeschnittenes v3-Paket (Header)");
}
// Shared by versions 2 and 3: the SHA-256 of the ciphertext differs from the one in the header.
AppError err_integrity() {
    return package_error("intégrité : le ciphertext ne correspond pas à l'en-tête",
                         "integrity: the ciphertext does not match the header",
                         "Integrität: Der Chiffretext passt nicht zum Header");
}
// About the nonce that encrypts the payload itself; err_envelope_nonce is about the one that wraps
// the content key. Both must be 12 bytes.
AppError err_payload_nonce() {
    return package_error("nonce de payload invalide", "invalid payload nonce", "ungültige Nutzdaten-Nonce");
}
AppError err_envelope_nonce() {
    return package_error("nonce d'enveloppe invalide", "invalid envelope nonce", "ungültige Umschlag-Nonce");
}
// For a recipient block whose X25519 key is not 32 bytes long.
AppError err_ephemeral_key() {
    return package_error("clé éphémère invalide", "invalid ephemeral key", "ungültiger ephemerer Schlüssel");
}
// The unwrapping itself succeeded, but the result is not 32 bytes long.
AppError err_cek_size() {
    return package_error("CEK déballée de taille invalide", "unwrapped CEK has an invalid size",
                         "entpackter CEK hat eine ungültige Größe");
}
AppError err_zstd_decompress(std::string_view d) {
    return package_error("décompression zstd échouée: {}", "zstd decompression failed: {}",
                         "zstd-Dekomprimierung fehlgeschlagen: {}", d);
}
AppError err_zstd_compress(std::string_view d) {
    return package_error("compression zstd échouée: {}", "zstd compression failed: {}",
                         "zstd-Komprimierung fehlgeschlagen: {}", d);
}
// Raised after decryption and decompression have both succeeded, so the fault lies in the
// container's own structure.
AppError err_payload_container(std::string_view d) {
    return package_error("conteneur de payload v3 illisible: {}", "unreadable v3 payload container: {}",
                         "unlesbarer v3-Nutzdatencontainer: {}", d);
}
AppError err_header_v3_serialize(std::string_view d) {
    return package_error("sérialisation en-tête v3 échouée: {}", "v3 header serialization failed: {}",
                         "Serialisierung des v3-Headers fehlgeschlagen: {}", d);
}
AppError err_header_serialize(std::string_view d) {
    return package_error("sérialisation en-tête échouée: {}", "header serialization failed: {}",
                         "Serialisierung des Headers fehlgeschlagen: {}", d);
}
// This one and the next two have a single wording, so a new translation would mean moving them to
// package_error.
AppError err_header_v2_unreadable(std::string_view d) { return french_only_error("en-tête v2 illisible: {}", d); }
AppError err_header_v3_unreadable(std::string_view d) { return french_only_error("en-tête v3 illisible: {}", d); }
AppError err_base64(std::string_view d) { return french_only_error("base64 invalide: {}", d); }
// The code takes the placeholder, which has to stay at the very start of all three wordings:
// "not_a_recipient: none of your local identities ...". Code that looks for the prefix then works
// in any language.
AppError err_not_a_recipient() {
    return package_error("{}: aucune identité locale ne figure parmi les destinataires de ce paquet",
                         "{}: none of your local identities is among the recipients of this package",
                         "{}: keine Ihrer lokalen Identitäten gehört zu den Empfängern dieses Pakets",
                         kNotARecipientCode);
}
// Built the same way as err_not_a_recipient, with its own code in front: "needs_gnupg: legacy
// GnuPG package, ...".
AppError err_needs_gnupg() {
    return package_error("{}: ancien paquet GnuPG, vérifié seulement à votre demande",
                         "{}: legacy GnuPG package, verified only when you ask",
                         "{}: altes GnuPG-Paket, wird nur auf Ihre Anfrage geprüft", kNeedsGnupgCode);
}
AppError err_no_recipients() { return package_error("aucun destinataire", "no recipients", "keine Empfänger"); }
// Placeholders are filled from left to right, so a translation must name the email before the
// detail; swapping them would compile and put the values in the wrong places.
AppError err_invalid_bundle(std::string_view email, std::string_view d) {
    const std::string_view chosen =
        localized("bundle de {} invalide: {}", "invalid bundle for {}: {}", "ungültiges Bundle von {}: {}");
    return AppError::message(fmt::format(fmt::runtime(chosen), email, d));
}
// Path first, then the cause, in all three languages, even though the German sentence begins with
// the path: "{} konnte nicht gelesen werden: {}".
AppError err_read_file(std::string_view path, std::string_view d) {
    const std::string_view chosen =
        localized("Impossible de lire {} : {}", "Failed to read {}: {}", "{} konnte nicht gelesen werden: {}");
    return AppError::message(fmt::format(fmt::runtime(chosen), path, d));
}
// Same rule as for err_read_file: the entry name comes before the cause in each wording.
AppError err_add_to_tar(std::string_view name, std::string_view d) {
    const std::string_view chosen = localized("Impossible d'ajouter {} à l'archive tar : {}",
                                              "Failed to add {} to tar: {}",
                                              "{} konnte nicht zum Tar-Archiv hinzugefügt werden: {}");
    return AppError::message(fmt::format(fmt::runtime(chosen), name, d));
}
AppError err_payload_serialize(std::string_view d) {
    return package_error("sérialisation payload v3 échouée: {}", "v3 payload serialization failed: {}",
                         "Serialisierung der v3-Nutzdaten fehlgeschlagen: {}", d);
}
AppError err_unreadable_zip(std::string_view d) {
    return package_error("zip illisible: {}", "unreadable zip: {}", "unlesbares ZIP: {}", d);
}
// Worded differently from err_legacy_payload_missing below, so the two are not interchangeable
// where a text is compared or shown.
AppError err_payload_missing(std::string_view d) {
    return package_error("payload absent: {}", "payload missing: {}", "Nutzdaten fehlen: {}", d);
}
AppError err_reading_payload(std::string_view d) {
    return package_error("lecture payload: {}", "reading payload: {}", "Lesen der Nutzdaten: {}", d);
}
AppError err_unreadable_tar(std::string_view d) {
    return package_error("tar illisible: {}", "unreadable tar: {}", "unlesbares Tar-Archiv: {}", d);
}
AppError err_tar_entry(std::string_view d) {
    return package_error("entrée tar: {}", "tar entry: {}", "Tar-Eintrag: {}", d);
}
AppError err_tar_path(std::string_view d) { return package_error("chemin tar: {}", "tar path: {}", "Tar-Pfad: {}", d); }
AppError err_tar_read(std::string_view d) {
    return package_error("lecture entrée tar: {}", "reading tar entry: {}", "Lesen des Tar-Eintrags: {}", d);
}
AppError err_creating_folder(std::string_view d) {
    return package_error("création du dossier: {}", "creating the folder: {}", "Erstellen des Ordners: {}", d);
}
AppError err_tar_extraction(std::string_view d) {
    return package_error("extraction tar: {}", "tar extraction: {}", "Tar-Entpacken: {}", d);
}
AppError err_writing_file(std::string_view d) {
    return package_error("écriture fichier: {}", "writing file: {}", "Schreiben der Datei: {}", d);
}
// From here on, the texts belong to read_legacy_zip. The ZIP text serves both of its lookups,
// since opening can fail at the manifest or at the payload.
AppError err_legacy_open_zip(std::string_view d) {
    return package_error("Impossible d'ouvrir le zip : {}", "Failed to open zip: {}",
                         "ZIP konnte nicht geöffnet werden: {}", d);
}
AppError err_legacy_manifest_missing(std::string_view d) {
    return package_error("manifest.json introuvable : {}", "manifest.json not found: {}",
                         "manifest.json nicht gefunden: {}", d);
}
// Covers a manifest entry that was found but could not be read, and one whose bytes are not valid
// UTF-8.
AppError err_legacy_read_manifest(std::string_view d) {
    return package_error("lecture du manifeste : {}", "read manifest: {}", "Lesen des Manifests: {}", d);
}
// The manifest was readable text, but parse_manifest_json rejected it.
AppError err_legacy_parse_manifest(std::string_view d) {
    return package_error("analyse du manifeste : {}", "parse manifest: {}", "Analyse des Manifests: {}", d);
}
// Also the fallback for a payload lookup that failed at neither the open nor the read stage.
AppError err_legacy_payload_missing(std::string_view d) {
    return package_error("Payload introuvable : {}", "Payload not found: {}", "Nutzdaten nicht gefunden: {}", d);
}
AppError err_legacy_read_payload(std::string_view d) {
    return package_error("lecture du payload : {}", "read payload: {}", "Lesen der Nutzdaten: {}", d);
}

// A detail rather than a finished error: as the second argument of err_read_file it gives "Failed
// to read a.bin: file too large". The wordings are string literals, so a view of one stays valid
// after the call.
std::string_view text_file_too_large() {
    return localized("fichier trop volumineux", "file too large", "Datei zu groß");
}

}  // namespace velta::transfer

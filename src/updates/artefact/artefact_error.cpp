/*
 * Turns an ArtefactError into the one line of text shown for it, adding the detail, the HTTP
 * status or the two sizes according to its kind.
 */
#include "updates/artefact/artefact_error.h"

#include <fmt/format.h>

namespace velta::updates {

std::string artefact_error_display(const ArtefactError& e) {
    using K = ArtefactError::Kind;
    switch (e.kind) {
        case K::Transport: return "téléchargement : " + e.detail;
        case K::HttpStatus: return fmt::format("statut HTTP {}", e.status);
        case K::SizeMismatch: return fmt::format("taille annoncée {} octets, reçue {}", e.expected, e.received);
        case K::FingerprintMismatch: return "empreinte de l'artefact reconstruit différente de celle annoncée";
        case K::InvalidSignature: return "signature invalide : " + e.detail;
        case K::PatchUnusable: return "patch inapplicable : " + e.detail;
        case K::Decompression: return "décompression : " + e.detail;
        case K::Cache: return "cache : " + e.detail;
    }
    // Reached just for a value outside the enum, since the switch lists each kind and has no
    // default.
    return e.detail;
}

}  // namespace velta::updates

#pragma once
// Which folder of an IMAP account holds the drafts: the one the server
// marks \Drafts, else the shortest name that reads as a drafts folder.

#include <optional>
#include <string>
#include <vector>

#include "mail/imap/response.h"

namespace velta::mail {

struct DraftsCandidate {
    std::string name;  // as the server listed it
    bool marked = false;  // carries \Drafts
};

// The listed folders that can be selected, in listing order.
std::vector<DraftsCandidate> drafts_folder_candidates(const std::vector<imap::ListEntry>& listed);

std::optional<std::string> find_drafts_folder(const std::vector<DraftsCandidate>& candidates);

}  // namespace velta::mail

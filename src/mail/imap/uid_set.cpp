#include "mail/imap/uid_set.h"

#include <algorithm>

namespace velta::imap {

std::string imap_uid_set(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string out;
    for (auto u : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(u);
    }
    return out;
}

}  // namespace velta::imap

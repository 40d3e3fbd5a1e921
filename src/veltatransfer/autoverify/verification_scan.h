#pragma once
// One look through the mailbox for a request's verification code. The
// directory's own headers with the request's nonce are trusted in any
// folder, whatever the sender or the date; failing them, a candidate from
// the request's sender gives the code of its subject or of its body start,
// newest first. Codes the directory already refused are never answered,
// and once it refused kLooseCodeLimit of them only nonce mail counts: a
// forged From must not burn the directory's attempts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "veltatransfer/autoverify/autoverify_registry.h"
#include "veltatransfer/autoverify/mailbox_steps.h"

namespace velta::autoverify {

inline constexpr std::size_t kLastMessages = 30;
inline constexpr std::size_t kLooseCodeLimit = 3;

struct ScanRequest {
    std::string email;
    std::string sender;
    std::int64_t requested_at = 0;
    std::optional<std::string> nonce;
    std::shared_ptr<TriedCodes> tried;
};

struct FoundCode {
    enum class Source { Header, SubjectOrBody };
    Source source = Source::Header;
    std::string code;
    std::string folder;
    std::uint32_t uid = 0;
    std::optional<std::int64_t> date;  // none for a header code
};

// Nothing found is none; a failed step that cuts the connection is the error.
Task<Result<std::optional<FoundCode>>> scan_verification_mail(ScanSession session, const ScanRequest& request,
                                                              const std::vector<std::string>& primary,
                                                              const std::vector<std::string>& secondary, bool wide,
                                                              std::int64_t now);

// Whether a failure means the connection is gone (try again later).
bool is_transient_autoverify_error(const AppError& e);

}  // namespace velta::autoverify

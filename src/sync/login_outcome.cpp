/*
 * Fills in the detail only when the outcome is None, and otherwise returns the argument untouched.
 */
#include "sync/login_outcome.h"

#include <utility>

namespace velta::sync {

DirectoryLoginOutcome login_outcome_with_detail(DirectoryLoginOutcome outcome, std::string detail) {
    if (outcome.outcome != BackupOutcome::None) return outcome;
    return {BackupOutcome::None, 0, std::move(detail)};
}

}  // namespace velta::sync

#pragma once
// What a directory sign-in reports about the key backup, with the reason
// sync cannot run attached when nothing was done with the backup.

#include <string>

#include "records/directory.h"

namespace velta::sync {

// "none" becomes {"none", 0, detail}; any other outcome stays as it is.
DirectoryLoginOutcome login_outcome_with_detail(DirectoryLoginOutcome outcome, std::string detail);

}  // namespace velta::sync

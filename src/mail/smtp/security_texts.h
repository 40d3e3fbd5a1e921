#pragma once
// Localized refusals shared by both submission roads and the probe.

#include "core/app_error.h"

namespace velta::mail {

// Security "none": no plain-text SMTP connection is ever made.
AppError smtp_unencrypted_refused();
// A starttls account whose server does not offer STARTTLS.
AppError smtp_no_starttls();
// Non-ASCII content for a server without 8BITMIME.
AppError smtp_no_8bit();

}  // namespace velta::mail

#pragma once
// The user's own S/MIME identities: import from a .p12 file, list, delete.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {p12B64, password}: the CertificateInfo of the stored identity.
Task<void> smime_import(app::AppHandle& app, platform::Invocation& call);
// No arguments: the identities' CertificateInfo, most recently imported first.
Task<void> smime_certificates(app::AppHandle& app, platform::Invocation& call);
// {fingerprint}: null, whether a row went or not.
Task<void> smime_delete(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

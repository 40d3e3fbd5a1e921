#pragma once
// What every SMTP connection is made with: where its coroutines run, the
// clock of its time limits and the connector that opens it.

#include <memory>

#include "core/async.h"
#include "core/clock.h"
#include "mail/smtp/wire.h"

namespace velta::mail {

struct SmtpEnvironment {
    Executor executor;
    Clock* clock = &system_clock();
    std::shared_ptr<SmtpConnector> connector;
};

}  // namespace velta::mail

// The program's words for a transport failure in each UI language, and the
// one failure a wrapper's text carries.
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/transport_failure_text.h"

namespace velta {
namespace {

using F = TransportFailure;

// `e` saying `f`, with `detail` the system's or the library's words in its text.
AppError said(AppError e, F f, std::string detail = {}, TransportStep step = TransportStep::Unnamed) {
    return std::move(e).with_transport(f, std::move(detail), step);
}

TEST(TransportFailureText, EveryFailureHasWordsInEveryLanguage) {
    const std::string_view english = "as the network code said it";
    for (auto f = static_cast<int>(F::NoAddress); f <= static_cast<int>(F::EmptyReply); ++f) {
        SCOPED_TRACE(f);
        const auto failure = static_cast<F>(f);
        EXPECT_EQ(transport_failure_text(failure, english, UiLanguage::English), english);
        const std::string fr = transport_failure_text(failure, english, UiLanguage::French);
        const std::string de = transport_failure_text(failure, english, UiLanguage::German);
        EXPECT_NE(fr, english);
        EXPECT_NE(de, english);
        EXPECT_NE(fr, de);
    }
    EXPECT_EQ(transport_failure_text(F::None, "request failed: x", UiLanguage::German), "request failed: x");
}

// A wrapper of a wrapper still carries the one failure, its words after all the own ones.
TEST(TransportFailureText, WrappersComposeAroundTheOneFailure) {
    const AppError cause = said(AppError::io("Connection refused"), F::Refused);
    const AppError wrapped = AppError::imap("connexion h.test:993 — ").with_transport_of(cause);
    EXPECT_EQ(wrapped.text(), "IMAP: connexion h.test:993 — Connection refused");
    const AppError twice = AppError::smtp(std::string(wrapped.prefix())).with_transport_of(wrapped);
    EXPECT_EQ(twice.text(), "SMTP: IMAP: connexion h.test:993 — Connection refused");
    EXPECT_EQ(twice.transport().failure, F::Refused);
    // An unmarked cause leaves the wrapper unmarked.
    const AppError plain = AppError::imap("x — ").with_transport_of(AppError::io("odd"));
    EXPECT_EQ(plain.text(), "IMAP: x — odd");
    EXPECT_EQ(plain.transport().failure, F::None);
}

}  // namespace
}  // namespace velta

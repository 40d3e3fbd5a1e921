/*
 * Asks for the missing previews of unread summaries without a kind in one batch and merges the
 * answer by UID. Only an unreadable batch answer leads to a second pass with one request per UID.
 * Errors end up in the debug log, and the summaries keep whatever they have by then.
 */
#include "mail/watch/notice_snippet_fill.h"

#include <map>
#include <string>

#include "core/log.h"

namespace velta::mail {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::notice_snippets";

bool unreadable_answer(const AppError& e) {
    return e.kind() == AppError::Kind::Session && e.reason() == SessionReason::UnreadableReply;
}

// Matching goes by UID, so the answer may come in another order or lack some messages. If a UID
// comes twice, emplace keeps the first preview.
void copy_snippets(std::vector<EmailSummary>& summaries, std::vector<EmailSummary>& fetched) {
    std::map<std::uint32_t, std::string> previews;
    for (auto& f : fetched) {
        if (f.snippet) previews.emplace(f.uid, std::move(*f.snippet));
    }
    for (auto& s : summaries) {
        auto it = previews.find(s.uid);
        if (it != previews.end()) s.snippet = it->second;
    }
}

}  // namespace

Task<void> fetch_notice_snippets(std::vector<EmailSummary>& summaries, NoticeSnippetFetch fetch) {
    std::vector<std::uint32_t> wanted;
    for (const auto& s : summaries) {
        if (!s.seen && !s.kind && !s.snippet) wanted.push_back(s.uid);
    }
    if (wanted.empty()) co_return;

    auto batch = fetch(wanted);
    auto fetched = co_await std::move(batch);
    if (fetched.ok()) {
        copy_snippets(summaries, *fetched);
        co_return;
    }
    if (!unreadable_answer(fetched.error())) {
        log::debug(kLog, "extraits des nouveaux messages non lus : {}", fetched.error().text());
        co_return;
    }
    // With 7, 8 and 9 wanted and 8 unreadable, 7 and 9 still get their previews. An error of
    // another sort ends the loop, but previews already copied stay.
    for (std::uint32_t uid : wanted) {
        auto single = fetch(std::vector<std::uint32_t>{uid});
        auto one = co_await std::move(single);
        if (one.ok()) {
            copy_snippets(summaries, *one);
        } else if (unreadable_answer(one.error())) {
            log::debug(kLog, "message {} : extrait illisible, annoncé par son objet", uid);
        } else {
            log::debug(kLog, "extraits des nouveaux messages non lus : {}", one.error().text());
            co_return;
        }
    }
}

}  // namespace velta::mail

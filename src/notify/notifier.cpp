/*
 * Shows new-mail notices and turns a click on one into a request to open its mail. A notice's
 * lines are merged with those kept under its notice_id, rendered to text and passed to the desktop
 * service with an activation callback. The callback drops the kept lines, stores the open request,
 * then uses the hooks to raise the window and emit the event.
 */
#include "notify/notifier.h"

#include <exception>

#include "core/log.h"

namespace velta::notify {

namespace {
constexpr std::string_view kLogTarget = "velta_mails_lib::notify";
}  // namespace

std::shared_ptr<Notifier> Notifier::create(std::shared_ptr<platform::DesktopNotifications> desktop,
                                           NotifierHooks hooks) {
    // The constructor is private, out of reach of std::make_shared. Shared ownership is required
    // because show_toast calls weak_from_this.
    return std::shared_ptr<Notifier>(new Notifier(std::move(desktop), std::move(hooks)));
}

void Notifier::notify_new_mail(std::string_view account, const std::vector<mail::NoticeGroup>& notices) {
    // With no window_focused hook the window counts as unfocused. A batch suppressed here never
    // reaches the kept lines, so later notices do not list it.
    if (hooks_.window_focused && hooks_.window_focused()) {
        log::info(kLogTarget, "app au premier plan : pas de notification pour {}", account);
        return;
    }
    for (const auto& notice : notices) show_notification(notice);
}

void Notifier::show_notification(const mail::NoticeGroup& notice) {
    show_toast(notice, [](Result<> r) {
        if (!r.ok()) log::warn(kLogTarget, "notification non affichée : {}", r.error().text());
    });
}

void Notifier::show_toast(const mail::NoticeGroup& notice, std::function<void(Result<>)> done) {
    // Without a service, `done` runs at once on the calling thread and no lines are kept.
    if (!desktop_) {
        if (done) done(AppError::message("aucun service de notifications"));
        return;
    }
    mail::NoticeGroup shown = notice;
    {
        std::lock_guard lock(groups_mu_);
        // The first notice of a conversation creates an empty list here. Reading, merging and
        // storing under one lock keeps two threads from losing each other's lines.
        auto& stored = notice_groups_[notice.notice_id];
        stored = mail::merge_notice_lines(stored, notice.lines, mail::kNoticeLineLimit);
        shown.lines = stored;
    }
    mail::NoticeText text = mail::notice_text(shown);

    // The callback may outlive the notifier; it then finds nothing to lock and does nothing.
    std::weak_ptr<Notifier> self = weak_from_this();
    platform::DesktopNotice desktop_notice{
        .key = notice.notice_id,
        .group = notice.summary_id,
        .title = std::move(text.title),
        .body = std::move(text.body),
        .on_activate =
            [self, tag = notice.notice_id, open = notice.open] {
                // A fault here must not unwind into the notification service's loop.
                try {
                    if (auto notifier = self.lock()) notifier->on_activated(tag, open);
                } catch (...) {
                    std::terminate();
                }
            },
        .category = "email.arrived",
    };
    desktop_->show(std::move(desktop_notice), std::move(done));
}

void Notifier::on_activated(std::uint32_t tag, const mail::NoticeOpen& open) {
    {
        std::lock_guard lock(groups_mu_);
        // Forgetting the lines makes the conversation's next notice start afresh.
        notice_groups_.erase(tag);
    }
    request_open_mail(OpenMailRequest{open.account_id, open.folder, open.uid});
}

void Notifier::request_open_mail(OpenMailRequest request) {
    {
        std::lock_guard lock(pending_mu_);
        // Stored before the event goes out, whose payload is just null, so a front end that reacts
        // immediately finds the request.
        pending_open_mail_ = std::move(request);
    }
    if (hooks_.present_window) hooks_.present_window();
    if (hooks_.emit) hooks_.emit(kOpenMailEvent, "null");
}

std::optional<OpenMailRequest> Notifier::take_pending_open() {
    std::lock_guard lock(pending_mu_);
    return std::exchange(pending_open_mail_, std::nullopt);
}

std::vector<mail::NoticeLine> Notifier::summarised_lines(std::uint32_t tag) const {
    std::lock_guard lock(groups_mu_);
    auto it = notice_groups_.find(tag);
    return it == notice_groups_.end() ? std::vector<mail::NoticeLine>{} : it->second;
}

}  // namespace velta::notify

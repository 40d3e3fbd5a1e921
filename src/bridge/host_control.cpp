/*
 * Passes control messages from senders to a consumer through a queue guarded by one mutex, with an
 * optional signal that tells the consumer to look. Closing refuses new messages but leaves the
 * queued ones to be popped.
 */
#include "bridge/host_control.h"

namespace velta::bridge {

bool ControlChannel::push(HostControl message) {
    std::optional<PermitSignal> wake;
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        queue_.push_back(std::move(message));
        wake = wake_;
    }
    // Notified from a copy after the lock is released, so a woken consumer does not run into the
    // mutex still held here.
    if (wake) wake->notify();
    return true;
}

bool ControlChannel::empty() const {
    std::lock_guard lock(mu_);
    return queue_.empty();
}

void ControlChannel::wake(PermitSignal signal) {
    // Registering sends no notification for messages already queued.
    std::lock_guard lock(mu_);
    wake_ = std::move(signal);
}

std::optional<HostControl> ControlChannel::try_pop() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    HostControl front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

void ControlChannel::close() {
    std::optional<PermitSignal> wake;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        wake = wake_;
    }
    if (wake) wake->notify();
}

bool ControlChannel::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

ControlSender::ControlSender(std::shared_ptr<ControlChannel> channel)
    : token_(new Token{std::move(channel)}) {}

bool ControlSender::send(HostControl message) const { return token_ && token_->channel->push(std::move(message)); }

ControlPair make_control_channel() {
    auto channel = std::make_shared<ControlChannel>();
    return {ControlSender(channel), channel};
}

bool acceptance_answers(const HostAccept& accept, std::string_view session_id, bool verifying) {
    // An empty session id never matches, not even another empty one.
    return verifying && !accept.session_id.empty() && accept.session_id == session_id;
}

}  // namespace velta::bridge

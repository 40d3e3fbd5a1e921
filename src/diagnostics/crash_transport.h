#pragma once
// Sends crash envelopes from a thread of its own, one HTTP POST each. A
// refused or failed delivery is dropped: reports are never retried, and the
// program is not told.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/crash_dsn.h"

namespace velta::diagnostics {

class CrashTransport {
public:
    static constexpr std::size_t kQueueLimit = 30;
    static constexpr std::chrono::milliseconds kShutdownWait{2000};

    CrashTransport(CrashDsn dsn, std::string client_name);
    // Waits up to kShutdownWait for queued envelopes, then stops.
    ~CrashTransport();
    CrashTransport(const CrashTransport&) = delete;
    CrashTransport& operator=(const CrashTransport&) = delete;

    // Queued; dropped when kQueueLimit envelopes already wait.
    void send(std::string envelope);
    // True when everything queued so far was handled within `timeout`.
    bool flush(std::chrono::milliseconds timeout);

private:
    void run();
    void post(const std::string& envelope);

    CrashDsn dsn_;
    std::string client_name_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velta::diagnostics

#pragma once
#include <atomic>
#include <functional>
#include <memory>

// A handle to work scheduled for later; cancel() makes it a no-op if it has not run.
class DelayedWork {
public:
    DelayedWork() = default;
    void cancel()
    {
        if (m_cancelled)
            m_cancelled->store(true);
    }
    bool isCancelled() const { return !m_cancelled || m_cancelled->load(); }

private:
    friend DelayedWork onMainAfter(double, std::function<void()>);
    explicit DelayedWork(std::shared_ptr<std::atomic<bool>> flag) : m_cancelled(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

/*
 * Runs tasks one at a time, in order, on a single worker thread started by the constructor.
 * async() appends under the mutex and wakes the thread; run() pops a task and runs it outside the
 * lock; the destructor sets m_stopping and joins once the queue is empty.
 */
#include "SerialQueue.h"

#include <future>
#include <pthread.h>

SerialQueue::SerialQueue(const QString& label)
    : m_label(label)
{
    // m_thread is declared last, so the mutex, condition variable and deque already exist when
    // run() starts.
    m_thread = std::thread([this] { run(); });
    // Linux limits thread names to 15 bytes; keep the most telling tail.
    QByteArray name = label.toUtf8();
    if (name.size() > 15)
        name = name.right(15);
    // A name longer than 15 bytes would make this call fail.
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_cv.notify_one();
}

void SerialQueue::sync(std::function<void()> task)
{
    // Waiting on a task queued behind the current one from the worker itself would never return.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        task();
        return;
    }
    std::promise<void> done;
    auto f = done.get_future();
    // Capturing by reference holds because f.wait() keeps `task` and `done` alive until the task
    // has run.
    async([&] {
        task();
        done.set_value();
    });
    f.wait();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> l(m_mutex);
            m_cv.wait(l, [this] { return m_stopping || !m_tasks.empty(); });
            // Tasks queued before destruction still run before the thread exits.
            if (m_tasks.empty())
                return; // stopping, and everything queued has run
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

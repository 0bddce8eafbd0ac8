/*
 * Runs queued tasks on a fixed set of threads. Submit appends a task under the mutex and wakes one
 * idle thread; Run takes tasks from the front and parks its thread on a condition variable of its
 * own when the queue is empty. Shared keeps only a weak reference to the process-wide pool, so the
 * pool dies with its last holder.
 */
#include "common/worker_pool.h"

#include <new>
#include <system_error>

#include "common/thread_budget.h"

WorkerPool::WorkerPool(int count) : wanted(count) {
    try {
        threads.reserve(size_t(count > 0 ? count : 1));
        for (int i = 0; i < (count > 0 ? count : 1); ++i) threads.emplace_back(&WorkerPool::Run, this);
    } catch (const std::exception&) {
        // Fewer threads than asked, possibly none: Submit then runs tasks itself.
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (Idle* waiting : idle) {
            waiting->woken = true;
            waiting->wake.notify_one();
        }
        idle.clear();
    }
    for (std::thread& t : threads) t.join();
}

std::shared_ptr<WorkerPool> WorkerPool::Shared() {
    static std::mutex guard;
    static std::weak_ptr<WorkerPool> current;
    std::lock_guard<std::mutex> lock(guard);
    const int budget = RuntimeThreadBudget();
    std::shared_ptr<WorkerPool> pool = current.lock();
    // Compared with the count asked for, not the threads running, so a pool that got fewer is
    // still reused.
    if (pool && pool->wanted == budget) return pool;
    try {
        pool = std::make_shared<WorkerPool>(budget);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    current = pool;
    return pool;
}

bool WorkerPool::Submit(std::function<void()> task) {
    if (threads.empty()) {
        task();
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    try {
        tasks.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!idle.empty()) {
        Idle* next = idle.back();
        idle.pop_back();
        // Set under the mutex: a spurious wakeup in Run finds woken still false and goes on
        // waiting.
        next->woken = true;
        next->wake.notify_one();
    }
    return true;
}

void WorkerPool::Run() {
    Idle self;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (!tasks.empty()) {
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what it holds goes before the next wait
            lock.lock();
            continue;
        }
        // Looked at only once no task is left, so a stopping pool drains its queue first.
        if (stopping) return;
        self.woken = false;
        idle.push_back(&self);
        self.wake.wait(lock, [&] { return self.woken; });
    }
}

// A fixed set of worker threads that run tasks in the order given. One pool
// serves every reader and writer of the process, so that together they stay
// within the thread budget. Tasks must not wait for one another.
//
// The thread that went idle last takes the next task: with fewer tasks at a
// time than threads, the same few threads do all the work, and the others
// never touch memory of their own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();  // runs what is queued, then joins the threads
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process's pool, sized by the thread budget; made on first use and
    // gone (its threads joined) when the last holder lets go. None when no
    // pool could be made.
    static std::shared_ptr<WorkerPool> Shared();

    int Size() const { return int(threads.size()); }
    // False when the task could not be queued (out of memory). A pool whose
    // threads could not be started runs the task at once, on the caller.
    bool Submit(std::function<void()> task);

private:
    struct Idle {
        std::condition_variable wake;
        bool woken = false;
    };
    void Run();

    const int wanted;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::vector<Idle*> idle;  // the last one went idle last
    bool stopping = false;
    std::vector<std::thread> threads;
};

/*
 * Raises relay threads to a priority just above the process's own, and runs session jobs on
 * short-lived pthreads beyond the session pool. Run starts one thread per job, up to maxThreads,
 * each with the given stack size. Main runs the job and then sets done; Reap joins finished
 * threads and drops their entries, and JoinAll waits for all of them. The entry list is shared
 * under lock_.
 */
#include "proxy/udp_job_threads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

// On Linux, setpriority with PRIO_PROCESS and a thread id changes only that thread. A lower nice
// value means a higher priority: a process at 0 puts the thread at -4, clamped to -20..19. Failure
// is ignored.
void RaiseToSessionPoolPriority() {
    // From the process's own value, not the calling thread's: a thread
    // inherits its creator's, and one started by the (raised) reader would
    // otherwise end up above the pool, the reader and the writer.
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    // getpriority can legitimately return -1, so errno, cleared beforehand, tells a failure apart.
    if (base == -1 && errno != 0) return;
    id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, tid, std::clamp(base - 4, -20, 19));
}

CJobOverflowThreads::CJobOverflowThreads(size_t maxThreads, size_t stackSize)
    : maxThreads_(maxThreads), stackSize_(stackSize) {}

CJobOverflowThreads::~CJobOverflowThreads() {
    JoinAll();
}

void* CJobOverflowThreads::Main(void* arg) {
    auto* entry = static_cast<Entry*>(arg);
    RaiseToSessionPoolPriority();
    entry->fn(entry->param);
    // The release store comes after the job returns, so Reap can join a thread it sees as done.
    entry->done.store(true, std::memory_order_release);
    return nullptr;
}

// Reaps first so that finished threads free their slots before the count is compared. Returns
// false for a null function, a full set or a failed pthread_create.
bool CJobOverflowThreads::Run(JobFunction fn, void* param) {
    Reap();
    std::lock_guard<std::mutex> guard(lock_);
    if (fn == nullptr || threads_.size() >= maxThreads_) return false;
    auto entry = std::make_unique<Entry>();
    entry->fn = fn;
    entry->param = param;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize_);
    // The Entry's address is the thread's argument; moving the unique_ptr into the list keeps that
    // address.
    int result = pthread_create(&entry->thread, &attr, Main, entry.get());
    pthread_attr_destroy(&attr);
    if (result != 0) return false;
    threads_.push_back(std::move(entry));
    return true;
}

void CJobOverflowThreads::Reap() {
    std::vector<std::unique_ptr<Entry>> finished;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if ((*it)->done.load(std::memory_order_acquire)) {
                finished.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their jobs have returned: each join is a thread's last instructions.
    for (auto& entry : finished) pthread_join(entry->thread, nullptr);
}

void CJobOverflowThreads::JoinAll() {
    std::list<std::unique_ptr<Entry>> all;
    {
        std::lock_guard<std::mutex> guard(lock_);
        all.swap(threads_);
    }
    for (auto& entry : all) pthread_join(entry->thread, nullptr);
}

// Threads whose job returned but which are not yet reaped are not counted.
size_t CJobOverflowThreads::Running() {
    std::lock_guard<std::mutex> guard(lock_);
    size_t running = 0;
    for (auto& entry : threads_) {
        if (!entry->done.load(std::memory_order_acquire)) ++running;
    }
    return running;
}

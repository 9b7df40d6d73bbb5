#include "rastrel/child_group.h"

#include "platform.h"

#include <QProcess>

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace rastrel {

QString memory_size_text(std::int64_t bytes) {
    const double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (gb >= 1.0) return QStringLiteral("%1 GB").arg(gb, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 0);
}

std::int64_t default_child_memory_limit() {
    return static_cast<std::int64_t>(static_cast<double>(platform::physical_memory_bytes()) * CHILD_MEMORY_SHARE);
}

// ---------------------------------------------------------------------------------------------
// The child's process group, and rastrel's signals. Everything that differs by platform is here.

#ifdef _WIN32

ChildGroup::~ChildGroup() {
    if (job_) CloseHandle(static_cast<HANDLE>(job_));  // kill-on-close ends what is left
}

void ChildGroup::prepare(QProcess&, std::int64_t memory_limit) { memory_limit_ = memory_limit; }

void ChildGroup::adopt(QProcess& child) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return;
    // Every process of the job ends when its last handle closes, also when this process dies;
    // each stays under the memory ceiling.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (memory_limit_ > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(memory_limit_);
    }
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                 static_cast<DWORD>(child.processId()));
    if (process && AssignProcessToJobObject(job, process)) {
        job_ = job;
    } else {
        CloseHandle(job);
    }
    if (process) CloseHandle(process);
}

void ChildGroup::terminate(QProcess& child, int grace_ms) {
    if (job_) TerminateJobObject(static_cast<HANDLE>(job_), 1);
    else child.kill();
    child.waitForFinished(grace_ms > 0 ? grace_ms : 1000);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(-1);
    }
}

void ChildGroup::kill_rest() noexcept {
    if (!job_) return;
    HANDLE job = static_cast<HANDLE>(job_);
    TerminateJobObject(job, 1);
    // Termination only begins here; until the job's processes are gone, their open files and
    // current folders keep the workspace from being removed. Wait for that, within a bound.
    const ULONGLONG until = GetTickCount64() + 10000;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0 || GetTickCount64() >= until)
            return;
        Sleep(20);
    }
}

namespace {
std::mutex serve_mutex;
std::shared_ptr<StopToken> served;        // keeps the token alive while served
std::atomic<StopToken*> served_raw{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
    StopToken* token = served_raw.load();
    if (!token) return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: token->request_stop(StopReason::Interrupt); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        token->request_stop(StopReason::Terminate);
        // The process ends when this handler returns: give the run time to clean up.
        Sleep(4000);
        return TRUE;
    default: return FALSE;
    }
}
}  // namespace

void serve_stop_signals(std::shared_ptr<StopToken> token) {
    std::lock_guard lock(serve_mutex);
    served = std::move(token);
    served_raw.store(served.get());
    SetConsoleCtrlHandler(on_console_event, served ? TRUE : FALSE);
}

#else  // POSIX

ChildGroup::~ChildGroup() = default;

void ChildGroup::prepare(QProcess& child, std::int64_t memory_limit) {
    memory_limit_ = memory_limit;
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    child.setChildProcessModifier([parent, memory_limit] {
        ::setpgid(0, 0);
#ifdef __linux__
        // The child ends when this process does, however it ends (also SIGKILL). Should the
        // parent have died before the request was made, the child ends at once.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
#endif
        // The data ceiling (heap and private mappings, thread stacks included): an allocation
        // beyond it fails (MemoryError, std::bad_alloc) instead of the machine swapping. The
        // address-space limit would also count reserved and shared mappings of the libraries.
        if (memory_limit > 0) {
            struct rlimit limit {};
            limit.rlim_cur = static_cast<rlim_t>(memory_limit);
            limit.rlim_max = static_cast<rlim_t>(memory_limit);
            struct rlimit current {};
            if (::getrlimit(RLIMIT_DATA, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
                current.rlim_max < limit.rlim_max)
                limit.rlim_cur = limit.rlim_max = current.rlim_max;
            ::setrlimit(RLIMIT_DATA, &limit);
        }
    });
}

void ChildGroup::adopt(QProcess& child) {
    const qint64 pid = child.processId();
    if (pid <= 0) return;
    // The parent sets the group as well, so that it exists before the first signal whichever of
    // the two runs first.
    ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
    group_ = pid;
}

void ChildGroup::terminate(QProcess& child, int grace_ms) {
    if (group_ > 0) ::kill(-static_cast<pid_t>(group_), SIGTERM);
    else if (child.state() != QProcess::NotRunning) child.terminate();
    if (child.state() != QProcess::NotRunning) child.waitForFinished(grace_ms);
    // Whatever the group still holds (the child, or processes it started) ends now.
    kill_rest();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(-1);
    }
}

void ChildGroup::kill_rest() noexcept {
    // The group's id stays reserved while any member, or the unreaped leader, exists.
    if (group_ > 0) ::kill(-static_cast<pid_t>(group_), SIGKILL);
}

namespace {
std::mutex serve_mutex;
std::shared_ptr<StopToken> served;
std::atomic<StopToken*> served_raw{nullptr};

extern "C" void on_stop_signal(int sig) {
    const int saved = errno;
    if (StopToken* token = served_raw.load()) {
        switch (sig) {
        case SIGINT: token->request_stop(StopReason::Interrupt); break;
        case SIGTERM: token->request_stop(StopReason::Terminate); break;
        case SIGHUP: token->request_stop(StopReason::Hangup); break;
        case SIGQUIT: token->request_stop(StopReason::Quit); break;
        default: break;
        }
    }
    errno = saved;
}
}  // namespace

void serve_stop_signals(std::shared_ptr<StopToken> token) {
    std::lock_guard lock(serve_mutex);
    served = std::move(token);
    served_raw.store(served.get());
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = served ? on_stop_signal : SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
    // A write into a closed pipe fails with EPIPE instead of ending the process unannounced.
    ::signal(SIGPIPE, served ? SIG_IGN : SIG_DFL);
}

#endif

}  // namespace rastrel

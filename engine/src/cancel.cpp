#include "rastrel/cancel.h"

#include "workspace.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace rastrel {

Cancelled::Cancelled() : Error(QStringLiteral("사용자가 작업을 취소했습니다.")) {}

QString cancelled_log_line() { return QStringLiteral("[INFO] 사용자가 작업을 취소했습니다."); }

CancelRequest::~CancelRequest() {
#ifdef _WIN32
    if (job_) CloseHandle(static_cast<HANDLE>(job_));
#endif
}

void CancelRequest::request() noexcept {
    QString workspace;
    {
        std::lock_guard lock(mutex_);
        if (requested_) return;
        requested_ = true;
        end_child_locked();
        workspace = workspace_;
    }
    // The child is gone (or going); its files may be removed. The driver removes the workspace
    // again on its way out, which then finds nothing.
    if (!workspace.isEmpty()) remove_render_workspace(workspace);
}

bool CancelRequest::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool CancelRequest::child_started(std::int64_t pid, const QString& workspace) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    workspace_ = workspace;
#ifdef _WIN32
    // Every process that the child starts from now on belongs to the job as well.
    if (HANDLE job = CreateJobObjectW(nullptr, nullptr)) {
        HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        if (process && AssignProcessToJobObject(job, process)) {
            job_ = job;
        } else {
            CloseHandle(job);
        }
        if (process) CloseHandle(process);
    }
#endif
    if (requested_) end_child_locked();
    return requested_;
}

void CancelRequest::child_ended() {
    std::lock_guard lock(mutex_);
    pid_ = 0;
#ifdef _WIN32
    if (job_) CloseHandle(static_cast<HANDLE>(job_));
    job_ = nullptr;
#endif
}

void CancelRequest::end_child_locked() noexcept {
    if (pid_ <= 0) return;
#ifdef _WIN32
    if (job_) {
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
    } else if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    // The child leads its own process group: the whole group goes. Should the group be gone
    // already, the child alone (a zombie until it is waited for) is harmless.
    if (::kill(-static_cast<pid_t>(pid_), SIGKILL) != 0 && errno == ESRCH)
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
#endif
}

}  // namespace rastrel

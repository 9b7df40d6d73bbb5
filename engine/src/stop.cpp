#include "rastrel/stop.h"

#include "rastrel/text.h"

#include <QLocale>
#include <QProcess>

#include <cmath>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace rastrel {

namespace {

// What a JPG tile of the background colour with a few lines costs on average; the question's
// size is only a hint of the order of magnitude.
constexpr double BYTES_PER_TILE = 12.0 * 1024.0;

// Thousands separated by commas, whatever the machine's locale.
QString grouped(std::int64_t n) { return QLocale(QLocale::English).toString(static_cast<qlonglong>(n)); }

// Coordinates in a message: metres with two decimals, degrees with six.
QString metres(double v) { return QString::number(v, 'f', 2); }
QString degrees(double v) { return QString::number(v, 'f', 6); }

QString extent_text(const SizeEstimate& e) {
    return QStringLiteral("도면 범위 EPSG:%1 X %2 ~ %3, Y %4 ~ %5 / 경위도 경도 %6 ~ %7, 위도 %8 ~ %9")
        .arg(QString::number(e.epsg), metres(e.src_xmin), metres(e.src_xmax), metres(e.src_ymin),
             metres(e.src_ymax), degrees(e.west), degrees(e.east), degrees(e.south),
             degrees(e.north));
}

}  // namespace

QString stop_reason_name(StopReason reason) {
    switch (reason) {
    case StopReason::Hangup: return QStringLiteral("SIGHUP");
    case StopReason::Interrupt: return QStringLiteral("SIGINT");
    case StopReason::BrokenPipe: return QStringLiteral("EPIPE");
    case StopReason::Terminate: return QStringLiteral("SIGTERM");
    case StopReason::Closed: return QStringLiteral("창 닫기");
    case StopReason::Cancelled: return QStringLiteral("취소");
    case StopReason::None: break;
    }
    return QString();
}

QString stopped_message() {
    return QStringLiteral("작업이 중단되었습니다. QGIS 작업과 임시 폴더를 정리했고, 기존 출력 파일은 바뀌지 않았습니다.");
}

QString cancelled_log_line() { return QStringLiteral("[INFO] 사용자가 작업을 취소했습니다."); }

QString rough_package_size(std::int64_t tiles) {
    const double bytes = static_cast<double>(tiles) * BYTES_PER_TILE;
    if (bytes >= 1024.0 * 1024.0 * 1024.0 * 1024.0)
        return QStringLiteral("약 %1 TB").arg(bytes / (1024.0 * 1024.0 * 1024.0 * 1024.0), 0, 'f', 1);
    if (bytes >= 1024.0 * 1024.0 * 1024.0)
        return QStringLiteral("약 %1 GB").arg(bytes / (1024.0 * 1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("약 %1 MB").arg(std::max(1.0, std::round(bytes / (1024.0 * 1024.0))), 0, 'f', 0);
}

QString size_refusal_message(const SizeEstimate& e) {
    return QStringLiteral("예상 타일 수 %1개(%2)가 한도 %3개를 넘어 중단했습니다. %4. "
                          "도면에 멀리 떨어진 요소(예: 0,0 근처의 점)가 없는지 확인하거나 최대 줌을 낮추세요.")
        .arg(grouped(e.total), rough_package_size(e.total), grouped(e.limit), extent_text(e));
}

QString size_question_text(const SizeEstimate& e) {
    return QStringLiteral("예상 타일 수가 %1개로 한도 %2개를 넘습니다.\n"
                          "예상 크기: %3\n%4\n\n"
                          "도면에 멀리 떨어진 요소가 있으면 타일 수가 크게 늘어납니다.\n계속할까요?")
        .arg(grouped(e.total), grouped(e.limit), rough_package_size(e.total), extent_text(e));
}

// ---------------------------------------------------------------------------------------------
// The child's process group, and rastrel's signals. Everything that differs by platform is here.

#ifdef _WIN32

ChildGroup::~ChildGroup() {
    if (job_) CloseHandle(static_cast<HANDLE>(job_));  // kill-on-close ends what is left
}

void ChildGroup::prepare(QProcess&) {}

void ChildGroup::adopt(QProcess& child) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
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
    if (job_) TerminateJobObject(static_cast<HANDLE>(job_), 1);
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

void ChildGroup::prepare(QProcess& child) {
    // Runs in the child between fork and exec: only async-signal-safe calls.
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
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
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    // A write into a closed pipe fails with EPIPE instead of ending the process unannounced.
    ::signal(SIGPIPE, served ? SIG_IGN : SIG_DFL);
}

#endif

}  // namespace rastrel

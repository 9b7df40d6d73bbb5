#include "rastrel/stop.h"

#include "rastrel/text.h"

#include <QLocale>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cmath>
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
    case StopReason::OutputError: return QStringLiteral("표준 출력 오류");
    case StopReason::Terminate: return QStringLiteral("SIGTERM");
    case StopReason::Quit: return QStringLiteral("SIGQUIT");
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

QString rough_render_time(std::int64_t tiles) {
    const std::int64_t seconds = std::max<std::int64_t>(0, tiles) / TILES_PER_SECOND_TWO_CORES;
    if (seconds < 60) return QStringLiteral("1분 미만");
    const std::int64_t minutes = (seconds + 30) / 60;
    if (minutes < 60) return QStringLiteral("약 %1분").arg(minutes);
    const std::int64_t hours = minutes / 60;
    if (hours >= 48) return QStringLiteral("약 %1일").arg(grouped((hours + 12) / 24));
    if (minutes % 60 == 0) return QStringLiteral("약 %1시간").arg(hours);
    return QStringLiteral("약 %1시간 %2분").arg(hours).arg(minutes % 60);
}

QString strays_text(const SizeEstimate& e) {
    constexpr int SHOWN = 3;
    QStringList named;
    for (const StrayEntity& s : e.stray_list) {
        if (named.size() == SHOWN) break;
        named << QStringLiteral("%1 (%2, %3) 레이어 '%4'").arg(s.kind, metres(s.x), metres(s.y), s.layer);
    }
    QString text = named.join(QStringLiteral(", "));
    const std::int64_t rest = e.strays - static_cast<std::int64_t>(named.size());
    if (rest > 0) text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("외 %1개").arg(grouped(rest));
    return text;
}

namespace {
QString strays_sentence(const SizeEstimate& e) {
    return QStringLiteral("도면에서 멀리 떨어진 요소 %1개: %2. 이 요소를 빼면 예상 타일 수는 %3개(%4, %5)입니다")
        .arg(grouped(e.strays), strays_text(e), grouped(e.total_without),
             rough_package_size(e.total_without), rough_render_time(e.total_without));
}
}  // namespace

QString size_refusal_message(const SizeEstimate& e) {
    if (e.strays > 0) {
        const QString cause = e.limit > 0 && e.total > e.limit
                                  ? QStringLiteral("예상 타일 수 %1개(%2, %3)가 한도 %4개를 넘어 중단했습니다. ")
                                        .arg(grouped(e.total), rough_package_size(e.total),
                                             rough_render_time(e.total), grouped(e.limit))
                                  : QStringLiteral("멀리 떨어진 요소 때문에 예상 타일 수가 %1개(%2, %3)로 늘어나 중단했습니다. ")
                                        .arg(grouped(e.total), rough_package_size(e.total),
                                             rough_render_time(e.total));
        return cause + strays_sentence(e) + QStringLiteral(". ") + extent_text(e) +
               QStringLiteral(". 떨어진 요소를 빼려면 --drop-strays, 모두 그리려면 --max-tiles로 한도를 올리세요.");
    }
    return QStringLiteral("예상 타일 수 %1개(%2, %3)가 한도 %4개를 넘어 중단했습니다. %5. "
                          "도면에 멀리 떨어진 요소(예: 0,0 근처의 점)가 없는지 확인하거나 최대 줌을 낮추세요.")
        .arg(grouped(e.total), rough_package_size(e.total), rough_render_time(e.total), grouped(e.limit),
             extent_text(e));
}

QString size_question_text(const SizeEstimate& e) {
    const QString head = e.limit > 0 && e.total > e.limit
                             ? QStringLiteral("예상 타일 수가 %1개로 한도 %2개를 넘습니다.\n").arg(grouped(e.total), grouped(e.limit))
                             : QStringLiteral("예상 타일 수가 %1개입니다.\n").arg(grouped(e.total));
    QString text = head + QStringLiteral("예상 크기: %1, 예상 시간: %2 (2코어 기준)\n%3\n\n")
                              .arg(rough_package_size(e.total), rough_render_time(e.total), extent_text(e));
    if (e.strays > 0)
        return text + strays_sentence(e) + QStringLiteral(".\n\n떨어진 요소를 빼고 진행할까요?");
    return text + QStringLiteral("도면에 멀리 떨어진 요소가 있으면 타일 수가 크게 늘어납니다.\n계속할까요?");
}

QString drop_strays_button_text(std::int64_t strays) {
    return QStringLiteral("떨어진 요소 %1개 제외 후 진행").arg(grouped(strays));
}
QString include_all_button_text() { return QStringLiteral("모두 포함"); }
QString cancel_button_text() { return QStringLiteral("취소"); }

QString memory_size_text(std::int64_t bytes) {
    const double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (gb >= 1.0) return QStringLiteral("%1 GB").arg(gb, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 0);
}

std::int64_t default_child_memory_limit() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    const double physical = static_cast<double>(status.ullTotalPhys);
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    const double physical = static_cast<double>(pages) * static_cast<double>(page_size);
#endif
    return static_cast<std::int64_t>(physical * CHILD_MEMORY_SHARE);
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

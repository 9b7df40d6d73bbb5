/*
 * Maps a stop reason to a short name and supplies the fixed Korean texts for a stopped and for a
 * cancelled run.
 */
#include "rastrel/stop.h"

namespace rastrel {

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
    // With no default label, a compiler that checks enum switches can report an enumerator left
    // without a name.
    case StopReason::None: break;
    }
    return QString();
}

QString stopped_message() {
    return QStringLiteral("작업이 중단되었습니다. QGIS 작업과 임시 폴더를 정리했고, 기존 출력 파일은 바뀌지 않았습니다.");
}

QString cancelled_log_line() { return QStringLiteral("[INFO] 사용자가 작업을 취소했습니다."); }

}  // namespace rastrel

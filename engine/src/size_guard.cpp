/*
 * Turns a tile estimate into the Korean text shown when a job is refused or needs confirmation.
 * Size and time are both derived from the tile count alone, so the totals with and without stray
 * elements can be compared directly. The refusal and the question share the same extent and stray
 * wording, and both change their advice when strays were found.
 */
#include "rastrel/size_guard.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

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
    // The nine values go into one arg call, which is the most that overload takes; a tenth
    // placeholder would need a second call.
    return QStringLiteral("도면 범위 EPSG:%1 X %2 ~ %3, Y %4 ~ %5 / 경위도 경도 %6 ~ %7, 위도 %8 ~ %9")
        .arg(QString::number(e.epsg), metres(e.src_xmin), metres(e.src_xmax), metres(e.src_ymin),
             metres(e.src_ymax), degrees(e.west), degrees(e.east), degrees(e.south),
             degrees(e.north));
}

}  // namespace

// Multiplying as double avoids integer overflow for huge counts. For example, 1,000 tiles are
// 12,288,000 bytes, shown as 12 MB, and 100,000 tiles are shown as 1.1 GB. Zero or negative counts
// still give 1 MB.
QString rough_package_size(std::int64_t tiles) {
    const double bytes = static_cast<double>(tiles) * BYTES_PER_TILE;
    if (bytes >= 1024.0 * 1024.0 * 1024.0 * 1024.0)
        return QStringLiteral("약 %1 TB").arg(bytes / (1024.0 * 1024.0 * 1024.0 * 1024.0), 0, 'f', 1);
    if (bytes >= 1024.0 * 1024.0 * 1024.0)
        return QStringLiteral("약 %1 GB").arg(bytes / (1024.0 * 1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("약 %1 MB").arg(std::max(1.0, std::round(bytes / (1024.0 * 1024.0))), 0, 'f', 0);
}

QString rough_render_time(std::int64_t tiles) {
    // A negative count is treated as zero and so reads as under a minute.
    const std::int64_t seconds = std::max<std::int64_t>(0, tiles) / TILES_PER_SECOND_TWO_CORES;
    if (seconds < 60) return QStringLiteral("1분 미만");
    // Rounds to the nearest minute: 89 seconds give 1 and 90 give 2. 3,599 seconds become 60
    // minutes and so move on to the hour wording.
    const std::int64_t minutes = (seconds + 30) / 60;
    if (minutes < 60) return QStringLiteral("약 %1분").arg(minutes);
    const std::int64_t hours = minutes / 60;
    // From 48 hours on, only whole days are shown, rounded to the nearest: 59 hours give 2 days,
    // 60 give 3.
    if (hours >= 48) return QStringLiteral("약 %1일").arg(grouped((hours + 12) / 24));
    if (minutes % 60 == 0) return QStringLiteral("약 %1시간").arg(hours);
    return QStringLiteral("약 %1시간 %2분").arg(hours).arg(minutes % 60);
}

QString strays_text(const SizeEstimate& e) {
    constexpr int SHOWN = 3;
    QStringList named;
    for (const StrayEntity& s : e.stray_list) {
        if (named.size() == SHOWN) break;
        // Kind and layer are drawing text and may contain something like "%1". A single arg call
        // does not rescan what it inserted, whereas chained calls could replace that text.
        named << QStringLiteral("%1 (%2, %3) 레이어 '%4'").arg(s.kind, metres(s.x), metres(s.y), s.layer);
    }
    QString text = named.join(QStringLiteral(", "));
    // The remainder is taken from the full count, not from the list's length, so a shortened list
    // still adds up: 12 strays with three named leave 9. With none named, the remainder stands
    // alone without a leading space.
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
        // A limit of zero or less counts as no limit, so the text then blames the strays instead
        // of quoting a limit. The same wording serves a total within its limit.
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
    // Without strays the limit is quoted untested, so this wording fits only a total above a
    // positive limit.
    return QStringLiteral("예상 타일 수 %1개(%2, %3)가 한도 %4개를 넘어 중단했습니다. %5. "
                          "도면에 멀리 떨어진 요소(예: 0,0 근처의 점)가 없는지 확인하거나 최대 줌을 낮추세요.")
        .arg(grouped(e.total), rough_package_size(e.total), rough_render_time(e.total), grouped(e.limit),
             extent_text(e));
}

QString size_question_text(const SizeEstimate& e) {
    // The limit is mentioned only when it is positive and exceeded; otherwise the question just
    // states the total.
    const QString head = e.limit > 0 && e.total > e.limit
                             ? QStringLiteral("예상 타일 수가 %1개로 한도 %2개를 넘습니다.\n").arg(grouped(e.total), grouped(e.limit))
                             : QStringLiteral("예상 타일 수가 %1개입니다.\n").arg(grouped(e.total));
    QString text = head + QStringLiteral("예상 크기: %1, 예상 시간: %2 (2코어 기준)\n%3\n\n")
                              .arg(rough_package_size(e.total), rough_render_time(e.total), extent_text(e));
    // With strays the question is whether to leave them out, not merely whether to continue, so
    // the answers offered must match that.
    if (e.strays > 0)
        return text + strays_sentence(e) + QStringLiteral(".\n\n떨어진 요소를 빼고 진행할까요?");
    return text + QStringLiteral("도면에 멀리 떨어진 요소가 있으면 타일 수가 크게 늘어납니다.\n계속할까요?");
}

// The count is grouped like the one in the question, so 1200 reads 1,200 in both.
QString drop_strays_button_text(std::int64_t strays) {
    return QStringLiteral("떨어진 요소 %1개 제외 후 진행").arg(grouped(strays));
}
QString include_all_button_text() { return QStringLiteral("모두 포함"); }
QString cancel_button_text() { return QStringLiteral("취소"); }

}  // namespace rastrel

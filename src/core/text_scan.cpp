/*
 * Walks UTF-16 text by index to count or cut whole code points, and reads colon-separated digits
 * into a fixed array in one pass. Failures come back as an empty optional, so callers must test
 * the result before using it.
 */
#include "core/text_scan.h"

namespace tovrax {

qsizetype code_point_count(QStringView s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A surrogate without its partner counts as one character by itself, here and in
        // left_code_points, so both agree on broken text.
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

QString left_code_points(const QString& s, qsizetype count) {
    qsizetype i = 0;
    for (qsizetype n = 0; n < count && i < s.size(); ++n) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        ++i;
    }
    return s.left(i);
}

QString first_code_point(const QString& s) { return left_code_points(s, 1); }

std::optional<ColonNumbers> scan_colon_numbers(QStringView text) {
    ColonNumbers out;
    std::int64_t value = 0;
    int digits = 0;
    for (QChar ch : text) {
        if (ch == QLatin1Char(':')) {
            // The last part is stored after the loop, so one slot must stay free: seven colons
            // give eight parts, an eighth colon is refused.
            if (digits == 0 || out.count + 1 >= ColonNumbers::MAX_PARTS)
                return std::nullopt;
            out.parts[static_cast<std::size_t>(out.count++)] = value;
            value = 0;
            digits = 0;
            continue;
        }
        const char16_t c = ch.unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - u'0', &value))
            return std::nullopt;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    out.parts[static_cast<std::size_t>(out.count++)] = value;
    return out;
}

std::optional<std::int64_t> checked_seconds(std::int64_t hours, std::int64_t minutes, std::int64_t seconds) {
    std::int64_t h = 0;
    std::int64_t m = 0;
    std::int64_t total = 0;
    // The chain stops at the first overflow, before a wrapped value can be used.
    if (__builtin_mul_overflow(hours, 3600, &h) || __builtin_mul_overflow(minutes, 60, &m) ||
        __builtin_add_overflow(h, m, &total) || __builtin_add_overflow(total, seconds, &total))
        return std::nullopt;
    return total;
}

}  // namespace tovrax

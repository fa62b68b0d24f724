#pragma once
// Reading the texts users type into records: characters as the user counts them, and the
// colon-separated whole numbers of times, read without splitting and without overflow.

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace tovrax {

// Code points, as the user counts characters (a surrogate pair is one).
qsizetype code_point_count(QStringView s);
QString left_code_points(const QString& s, qsizetype count);
// The first character as the user sees it; empty for an empty text.
QString first_code_point(const QString& s);

// Hours above this are no time anywhere a time is drawn or listed: such texts only come
// from broken files, and one of them would ask for millions of pixels or rows.
inline constexpr std::int64_t MAX_TIME_HOUR = 999;

struct ColonNumbers {
    static constexpr int MAX_PARTS = 8;
    std::array<std::int64_t, MAX_PARTS> parts{};
    int count = 0;
};

// The whole numbers of a text such as "08:05:30": each part one or more ASCII digits
// whose value fits 64 bits. Nothing for an empty part, any other character, an overflow
// or more than MAX_PARTS parts.
std::optional<ColonNumbers> scan_colon_numbers(QStringView text);

// hours x 3600 + minutes x 60 + seconds; nothing when it overflows.
std::optional<std::int64_t> checked_seconds(std::int64_t hours, std::int64_t minutes, std::int64_t seconds);

}  // namespace tovrax

#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace vlm::data {

// How grids, filters and editors show a field value: NULL is an empty
// text, a date-time without a time part shows the date alone.
QString displayText(const QVariant &value);

inline constexpr const char *DateTimeFormat = "dd.MM.yyyy hh:mm:ss";
inline constexpr const char *DateFormat = "dd.MM.yyyy";

// Stored date-times are wall-clock times without a zone. They are held as
// QDateTimes in UTC, so that a time the desktop's zone skips or repeats
// (daylight saving) is read, shown and compared as it stands.
QDateTime wallClock(const QDate &date, const QTime &time);
// The wall-clock reading of `dateTime` (the desktop's "now", say), for
// comparing with stored times.
QDateTime wallClock(const QDateTime &dateTime);

// Reads a date-time typed by the user in one of the accepted forms
// (dd.MM.yyyy with or without hh:mm[:ss], or ISO) as a wall-clock time.
// Returns an invalid QDateTime when the text is none of them.
QDateTime parseDateTime(const QString &text);

// Converts `value` to a field of type `type`. Empty text and an invalid
// QVariant give NULL (an invalid QVariant). Returns false when the value
// cannot be read as that type.
bool convertToField(const QVariant &value, QMetaType type, QVariant *result);

// The form in which a value is bound to a statement: date-times as plain
// wall-clock text, so that the session's time zone cannot shift them.
QVariant bindable(const QVariant &value);

bool isNumeric(QMetaType type);

}  // namespace vlm::data

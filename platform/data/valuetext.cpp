/*
 * Converts between field values and the text users read and type, and between stored date-times
 * and the zone-free UTC QDateTimes that stand for them. displayText and parseDateTime handle the
 * shown and typed forms, using the format constants from the header. convertToField turns edited
 * input into a field's type, calling parseDateTime for typed dates and isNumeric to pick the
 * number path. bindable prepares a value for binding to a statement. In both directions an invalid
 * or null QVariant stays NULL, as empty text or an invalid QVariant.
 */
#include "valuetext.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace vlm::data {

QString displayText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A value at exactly midnight shows only its date part.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QLatin1String(DateFormat));
        return dt.toString(QLatin1String(DateTimeFormat));
    }
    case QMetaType::QDate:
        return value.toDate().toString(QLatin1String(DateFormat));
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide the binary noise in the last digits: 0.1 + 0.2 shows as
        // 0.3 rather than 0.30000000000000004.
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        // Binary values have no text form and show as empty.
        return QString();
    default:
        return value.toString();
    }
}

QDateTime wallClock(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // UTC serves as a zone without daylight-saving gaps; it says nothing about where the time was
    // taken.
    return QDateTime(date, time, Qt::UTC);
}

QDateTime wallClock(const QDateTime &dateTime)
{
    // Only the date and time fields are kept and the zone of the input is dropped, so a local
    // "now" keeps its local reading.
    return dateTime.isValid() ? wallClock(dateTime.date(), dateTime.time()) : QDateTime();
}

QDateTime parseDateTime(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QDateTime();
    // The date and the time are read apart, so that no time zone takes
    // part: a time the desktop's zone skips is still a time.
    static const struct {
        const char *date;
        const char *time;  // null: a date alone
    } formats[] = {
        {"dd.MM.yyyy", "hh:mm:ss"},  {"dd.MM.yyyy", "hh:mm"},   {"dd.MM.yyyy", nullptr},
        {"d.M.yyyy", "h:mm:ss"},     {"d.M.yyyy", "h:mm"},      {"d.M.yyyy", nullptr},
        {"yyyy-MM-dd", "hh:mm:ss"},  {"yyyy-MM-dd", "hh:mm"},   {"yyyy-MM-dd", nullptr},
        {"dd.MM.yyyy", "hh:mm:ss.zzz"}, {"yyyy-MM-dd", "hh:mm:ss.zzz"},
    };
    // A space separates the date from the time; when there is none, an ISO-style T does, and text
    // with neither is read as a date alone.
    qsizetype split = t.indexOf(QLatin1Char(' '));
    if (split < 0)
        split = t.indexOf(QLatin1Char('T'));
    const QString datePart = split < 0 ? t : t.left(split);
    const QString timePart = split < 0 ? QString() : t.mid(split + 1).trimmed();
    for (const auto &f : formats) {
        // Only forms that match whether a time part is present are tried, so a date alone never
        // matches a form with a time, and the reverse.
        if ((f.time == nullptr) != timePart.isEmpty())
            continue;
        const QDate date = QDate::fromString(datePart, QLatin1String(f.date));
        // A date alone is read as midnight, which displayText later shows without a time.
        const QTime time = f.time ? QTime::fromString(timePart, QLatin1String(f.time)) : QTime(0, 0);
        // The first form in table order that reads both parts wins.
        if (date.isValid() && time.isValid())
            return wallClock(date, time);
    }
    return QDateTime();
}

bool isNumeric(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool convertToField(const QVariant &value, QMetaType type, QVariant *result)
{
    *result = QVariant();
    // NULL input gives NULL and counts as success.
    if (!value.isValid() || value.isNull())
        return true;
    // A value of exactly the field's type is passed through unchanged.
    if (value.metaType() == type) {
        *result = value;
        return true;
    }
    const bool isText = value.metaType().id() == QMetaType::QString;
    const QString text = isText ? value.toString().trimmed() : QString();
    // Blank text for a non-text field becomes NULL, as when a number cell is cleared; a text field
    // keeps the text as given.
    if (isText && text.isEmpty() && type.id() != QMetaType::QString)
        return true;
    switch (type.id()) {
    case QMetaType::QString:
        *result = value.toString();
        return true;
    case QMetaType::QDateTime:
    case QMetaType::QDate: {
        QDateTime dt = isText ? parseDateTime(text) : value.toDateTime();
        if (!dt.isValid())
            return false;
        *result = type.id() == QMetaType::QDate ? QVariant(dt.date()) : QVariant(dt);
        return true;
    }
    case QMetaType::Bool: {
        // Text is accepted only as 1, 0, true or false in any letter case; other words are refused
        // rather than read as true.
        if (isText) {
            const QString l = text.toLower();
            if (l == QLatin1String("1") || l == QLatin1String("true")) {
                *result = true;
                return true;
            }
            if (l == QLatin1String("0") || l == QLatin1String("false")) {
                *result = false;
                return true;
            }
            return false;
        }
        *result = value.toBool();
        return true;
    }
    default:
        break;
    }
    if (isNumeric(type)) {
        bool ok = false;
        if (type.id() == QMetaType::Double || type.id() == QMetaType::Float) {
            // A comma is read as the decimal point, and the C locale is used, so "3,5" and "3.5"
            // both give 3.5 whatever the desktop's locale.
            double d = isText ? QLocale::c().toDouble(QString(text).replace(QLatin1Char(','), QLatin1Char('.')), &ok)
                              : value.toDouble(&ok);
            // NaN and the infinities are no values a column can hold.
            if (ok && !std::isfinite(d))
                ok = false;
            if (ok)
                *result = QVariant(d);
        } else {
            qlonglong n = isText ? text.toLongLong(&ok) : value.toLongLong(&ok);
            // A double must survive the round trip through qlonglong unchanged, so 3.0 gives 3
            // while 2.5 is refused rather than cut.
            if (ok && value.metaType().id() == QMetaType::Double && double(n) != value.toDouble())
                ok = false;
            if (ok) {
                QVariant v(n);
                // QVariant converts the 64-bit value to the field's integer type; if that
                // conversion fails, the value is refused.
                ok = v.convert(type);
                if (ok)
                    *result = v;
            }
        }
        return ok;
    }
    // Other types go through QVariant's own conversion.
    QVariant v = value;
    if (!v.convert(type))
        return false;
    *result = v;
    return true;
}

QVariant bindable(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return value;
}

}  // namespace vlm::data

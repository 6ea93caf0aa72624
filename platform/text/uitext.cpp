/*
 * Keeps one process-wide text lookup and answers texts and field captions through it, falling back
 * to the English text or the field name.
 */
#include "uitext.h"

namespace vlm {

namespace {
TextLookup &lookup()
{
    static TextLookup current;
    return current;
}
}  // namespace

void setTextLookup(TextLookup newLookup)
{
    lookup() = std::move(newLookup);
}

QString uiText(const char *key, const char *english)
{
    const QString fallback = QString::fromUtf8(english);
    if (!lookup())
        return fallback;
    const QString text = lookup()(QStringLiteral("Messages"), QString::fromLatin1(key), fallback);
    // An empty answer counts as missing, so a blank entry never blanks a text.
    return text.isEmpty() ? fallback : text;
}

QString fieldCaption(const QString &field)
{
    if (!lookup())
        return field;
    const QString text = lookup()(QStringLiteral("Fields"), field, field);
    return text.isEmpty() ? field : text;
}

}  // namespace vlm

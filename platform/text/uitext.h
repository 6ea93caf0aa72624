#pragma once

#include <QString>

#include <functional>

namespace vlm {

// Texts the platform layer shows to users (a missing connection, a value
// that a field cannot hold). The programs point the lookup at their
// language file; without one each text is its English default.
using TextLookup =
    std::function<QString(const QString &section, const QString &key, const QString &englishDefault)>;
void setTextLookup(TextLookup lookup);

// The text of `key` (section Messages of the language file), or `english`.
QString uiText(const char *key, const char *english);

// The caption of a field as the grids title it (section Fields), or the
// field's name.
QString fieldCaption(const QString &field);

}  // namespace vlm
